#pragma once

#include <QWidget>

// The plain base of the application's views. A click on it stays with it: presses,
// drags and releases never reach the widgets behind it.
class BaseView : public QWidget
{
    Q_OBJECT
public:
    explicit BaseView(QWidget *parent = nullptr);

    // The first top-level object of the interface file `name` that is a `type`; null
    // (and a log line when the file is unknown) otherwise.
    static QObject *loadWithNibNamed(const QString &name, QObject *owner, const QMetaObject &type);

    template<typename T>
    static T *loadWithNibNamed(const QString &name)
    {
        return static_cast<T *>(loadWithNibNamed(name, nullptr, T::staticMetaObject));
    }
    template<typename T>
    static T *loadFromNib()
    {
        return loadWithNibNamed<T>(QString::fromLatin1(T::staticMetaObject.className()));
    }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};
