/*
 * Keeps the process-wide record of running and failed merges, fed by the recording manager's
 * progress signal, and uses it to decide which rows of size 0 may be repaired.
 */
#include "library/RecordFileRepair.h"

#include "engine/RecordManager.h"
#include "platform/core/Log.h"

#include <utility>

RecordMergeTracker &RecordMergeTracker::sharedInstance()
{
    // Created on first use and not destroyed, so it stays valid for callers during shutdown.
    static RecordMergeTracker *instance = new RecordMergeTracker;
    return *instance;
}

RecordMergeTracker::RecordMergeTracker()
{
    connect(RecordManager::sharedInstance().get(), &RecordManager::fileProcessingUpdated, this,
        [this](const FileProcessingState &state) {
            if (!state.finished) {
                m_merging.insert(state.file);
                return;
            }
            m_merging.remove(state.file);
            if (state.error) {
                m_unshownFailures << *state.error;
                emit mergeFailed();
            }
        });
}

bool RecordMergeTracker::isMerging(const RecordFileModel &model) const
{
    if (m_merging.contains(model.filePath()))
        return true;
    // The recording that finished last is still being merged while its own row has no size.
    const auto session = RecordManager::sharedInstance()->recordSession();
    const RecordFileModelPtr last = session ? session->recordFileModel() : nullptr;
    return last && last->fileId() == model.fileId() && last->fileSize() == 0;
}

QList<Error> RecordMergeTracker::takeUnshownFailures()
{
    // Empties the list in the same step, so a second caller gets nothing.
    return std::exchange(m_unshownFailures, {});
}

bool RecordMergeTracker::claimRepair(const RecordFileModel &model)
{
    if (model.fileSize() != 0 || !model.fileExists() || m_tried.contains(model.fileId()) || isMerging(model))
        return false;
    // Marked only when the claim is granted: a row refused because its merge is running can still
    // be claimed later.
    m_tried.insert(model.fileId());
    return true;
}
