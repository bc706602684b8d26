/*
 * Converts between libplist's node tree and Qt variants in both directions. Reading takes bytes to
 * a libplist root and then recurses through toVariant and toMap; writing recurses through toNode
 * and comes out as XML text. The two converters are counterparts, so a type added to one needs its
 * match in the other to survive a round trip. No state is kept between calls.
 */
#include "appcore/PropertyList.h"

#include <QDateTime>
#include <QSaveFile>

#include <plist/plist++.h>

#include <limits>
#include <memory>

namespace PropertyList {

namespace {

// Seconds between 1970-01-01 and the property-list epoch 2001-01-01 (UTC); libplist
// keeps dates as time values since the property-list epoch.
constexpr qint64 kPlistEpochOffset = 978307200;

QVariant toVariant(const PList::Node *node);

// QVariantMap sorts by key, so the order of keys in the file is lost. A value of an unsupported
// type stays under its key as an invalid QVariant.
QVariantMap toMap(const PList::Dictionary &dictionary)
{
    QVariantMap map;
    for (auto it = dictionary.Begin(); it != dictionary.End(); ++it)
        map.insert(QString::fromStdString(it->first), toVariant(it->second));
    return map;
}

QVariant toVariant(const PList::Node *node)
{
    if (!node)
        return QVariant();
    switch (node->GetType()) {
    case PLIST_BOOLEAN:
        return static_cast<const PList::Boolean *>(node)->GetValue();
    case PLIST_UINT: {
        // -1 arrives here as 18446744073709551615, and the cast brings back -1.
        const uint64_t value = static_cast<const PList::Integer *>(node)->GetValue();
        // libplist keeps negative integers as their two's complement.
        return static_cast<qint64>(value);
    }
    case PLIST_REAL:
        return static_cast<const PList::Real *>(node)->GetValue();
    case PLIST_STRING:
        return QString::fromStdString(static_cast<const PList::String *>(node)->GetValue());
    case PLIST_DATA: {
        const std::vector<char> data = static_cast<const PList::Data *>(node)->GetValue();
        // The explicit length keeps zero bytes inside the data, and the copy outlives the local
        // vector.
        return QByteArray(data.data(), static_cast<qsizetype>(data.size()));
    }
    case PLIST_DATE: {
        const timeval value = static_cast<const PList::Date *>(node)->GetValue();
        // Widened to 64 bits before the sum. tv_sec 1 with tv_usec 500000 gives 978307201 * 1000 +
        // 500 = 978307201500 ms; anything finer than a millisecond is dropped.
        const qint64 msecs = (static_cast<qint64>(value.tv_sec) + kPlistEpochOffset) * 1000 + value.tv_usec / 1000;
        return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
    }
    case PLIST_ARRAY: {
        const auto *array = static_cast<const PList::Array *>(node);
        QVariantList list;
        const uint32_t size = plist_array_get_size(array->GetPlist());
        // The const_cast serves only to call the index operator; the elements are just read.
        for (uint32_t i = 0; i < size; ++i)
            list << toVariant((*const_cast<PList::Array *>(array))[i]);
        return list;
    }
    case PLIST_DICT:
        return toMap(*static_cast<const PList::Dictionary *>(node));
    default:
        return QVariant();
    }
}

// Answers null for a value with no property-list form; the container cases below leave such
// entries out.
std::unique_ptr<PList::Node> toNode(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return std::make_unique<PList::Boolean>(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        // Every width goes through signed 64 bits, so negatives become the two's complement that
        // toVariant undoes. An int therefore reads back as a qint64.
        return std::make_unique<PList::Integer>(static_cast<uint64_t>(value.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return std::make_unique<PList::Real>(value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return std::make_unique<PList::Data>(std::vector<char>(bytes.begin(), bytes.end()));
    }
    case QMetaType::QDateTime: {
        const qint64 msecs = value.toDateTime().toMSecsSinceEpoch();
        timeval time{};
        // The reverse of the PLIST_DATE case: 978307201500 ms gives 978307201 - 978307200 = 1
        // second, and the remainder 500 gives 500000 microseconds.
        time.tv_sec = static_cast<time_t>(msecs / 1000 - kPlistEpochOffset);
        time.tv_usec = static_cast<suseconds_t>((msecs % 1000) * 1000);
        return std::make_unique<PList::Date>(time);
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        auto array = std::make_unique<PList::Array>();
        const QVariantList list = value.toList();
        // A skipped item closes the gap: three items with an unsupported middle one make an array
        // of two. Append stores a clone, so `node` may be freed after each pass.
        for (const QVariant &item : list) {
            if (auto node = toNode(item))
                array->Append(node.get());
        }
        return array;
    }
    case QMetaType::QVariantMap: {
        auto dictionary = std::make_unique<PList::Dictionary>();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (auto node = toNode(it.value()))
                dictionary->Set(it.key().toStdString(), node.get());
        }
        return dictionary;
    }
    default:
        // Strings land here together with other types Qt can turn into text, such as QUrl; those
        // read back as plain strings.
        if (value.canConvert<QString>() && !value.isNull())
            return std::make_unique<PList::String>(value.toString().toStdString());
        return nullptr;
    }
}

} // namespace

std::optional<QVariantMap> dictionaryFromData(const QByteArray &bytes)
{
    // The parser takes a 32-bit length, so larger input is refused before the narrowing cast
    // below.
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    plist_t root = nullptr;
    const auto length = static_cast<uint32_t>(bytes.size());
    if (plist_is_binary(bytes.constData(), length))
        plist_from_bin(bytes.constData(), length, &root);
    else
        plist_from_xml(bytes.constData(), length, &root);
    // A parse failure shows only as a root that is still null.
    if (!root)
        return std::nullopt;
    if (plist_get_node_type(root) != PLIST_DICT) {
        // No wrapper owns the root yet on this path, so it is freed by hand.
        plist_free(root);
        return std::nullopt;
    }
    PList::Dictionary dictionary(root); // takes over the node
    return toMap(dictionary);
}

QByteArray xmlFromDictionary(const QVariantMap &dictionary)
{
    // A QVariantMap takes the dictionary case even when empty, so the root is not null and the
    // cast to Structure below holds.
    const std::unique_ptr<PList::Node> root = toNode(QVariant(dictionary));
    const std::string xml = static_cast<const PList::Structure *>(root.get())->ToXml();
    return QByteArray(xml.data(), static_cast<qsizetype>(xml.size()));
}

bool writeDictionaryAtomically(const QVariantMap &dictionary, const QString &path, QString *failure)
{
    QSaveFile file(path);
    // The target stays untouched until commit() succeeds. The checks stop at the first failure, so
    // errorString() describes that one, and an uncommitted temporary file is discarded with
    // `file`.
    if (!file.open(QIODevice::WriteOnly) || file.write(xmlFromDictionary(dictionary)) < 0 || !file.commit()) {
        if (failure)
            *failure = file.errorString();
        return false;
    }
    return true;
}

} // namespace PropertyList
