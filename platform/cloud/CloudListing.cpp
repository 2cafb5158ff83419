// Listing the whole drive: its bounds, putting the tree together, and pages side by side.
#include <exception>

#include "platform/cloud/CloudClient.h"
#include "platform/cloud/CloudError.h"

namespace {

constexpr qsizetype kMaxListedItems = 250000;
constexpr int kMaxTreeDepth = 64;

}  // namespace

void CloudClient::getDriveInfo() {
    requireAppKey();
    items_ = fetchTree();
}

void CloudClient::countListed(qsizetype items) const {
    if (items > kMaxListedItems) {
        throw CloudError(QStringLiteral("%1 lists more than %2 items; the drive is too large to "
                                        "be shown.")
                             .arg(serviceName())
                             .arg(kMaxListedItems));
    }
}

void CloudClient::checkDepth(int depth) const {
    if (depth > kMaxTreeDepth) {
        throw CloudError(QStringLiteral("The folders at %1 are nested more than %2 deep.")
                             .arg(serviceName())
                             .arg(kMaxTreeDepth));
    }
}

std::vector<CloudItem> CloudClient::assembleTree(const ItemsByFolder& byFolder,
                                                 const QString& folderId, const CloudItem* parent,
                                                 QStringList& above) const {
    checkDepth(int(above.size()));
    std::vector<CloudItem> children = byFolder.value(folderId);
    above.append(folderId);
    for (CloudItem& child : children) {
        child.parentId = parent ? parent->id : QString();
        child.path = childPath(parent, child.fileName);
        if (child.isFolder() && !above.contains(child.contentId()))
            child.children = assembleTree(byFolder, child.contentId(), &child, above);
    }
    above.removeLast();
    return children;
}

void CloudClient::executeSideBySide(
    std::deque<HttpRequest>& due,
    const std::function<void(const HttpRequest&, const HttpResponse&)>& answered) {
    bool refreshed = false;
    int retries = 0;
    qint64 waited = 0;
    while (!due.empty()) {
        std::vector<HttpRequest> started;
        std::vector<HttpRequest> again;
        RoundFailures round;
        std::exception_ptr raised;
        ConcurrentRequests batch;
        batch.count = qsizetype(due.size());
        batch.inFlight = std::max(1, config_.listing.foldersAtOnce);
        batch.request = [&](qsizetype) {
            started.push_back(std::move(due.front()));
            due.pop_front();
            return started.back();
        };
        batch.done = [&](qsizetype k, const HttpResponse& response, const QString& failure) {
            if (failure.isEmpty() && response.isSuccess()) {
                round.progressed = true;
                try {
                    answered(started[k], response);
                } catch (...) {
                    raised = std::current_exception();
                    return false;
                }
                batch.count = qsizetype(started.size() + due.size());
                return true;
            }
            again.push_back(started[k]);
            round.note(response, failure, failure.isEmpty() && isRetryable(response));
            return false;
        };
        const QByteArray bearer = bearerFor(due.front(), true, refreshed);
        transport_.sendConcurrently(batch, bearer);
        if (raised) std::rethrow_exception(raised);
        // A big drive meets the rate limit again and again; each stretch of progress starts
        // the retries afresh.
        if (round.progressed) {
            retries = 0;
            waited = 0;
        }
        settleRound(round, bearer, refreshed, retries, waited);
        for (auto it = again.rbegin(); it != again.rend(); ++it) due.push_front(std::move(*it));
    }
}
