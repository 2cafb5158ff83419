// Uploads: the progress events, whole files and files in resumable parts.
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <numeric>
#include <optional>

#include "platform/cloud/CloudClient.h"
#include "platform/cloud/CloudError.h"

UploadProgress::UploadProgress(CloudClient& client, QString fileName, qint64 total)
    : client_(client), fileName_(std::move(fileName)), total_(total) {}

void UploadProgress::report(qint64 position) {
    position = std::clamp<qint64>(position, 0, total_);
    if (position <= last_) return;
    last_ = position;
    emit client_.uploadProgress(fileName_, position, total_);
}

ProgressFn UploadProgress::part(qint64 offset, qint64 length) {
    return [this, offset, length](qint64 sent, qint64 requestTotal) {
        if (requestTotal > 0) report(offset + sent * length / requestTotal);
    };
}

CloudItem CloudClient::upload(const CloudItem* target, const QString& localPath) {
    requireAppKey();
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        throw CloudError(QStringLiteral("Cannot read %1: %2").arg(localPath, file.errorString()));
    const QString name = QFileInfo(localPath).fileName();
    checkName(name);
    const CloudItem* folder = folderFor(target);
    const qint64 total = file.size();
    UploadProgress progress(*this, localPath, total);
    progress.report(0);
    CloudItem item = total > config_.largeFileThreshold
                         ? uploadInParts(folder, name, file, progress)
                         : uploadWhole(folder, name, readPart(file, 0, total), progress);
    progress.report(total);
    item.itemType = CloudItemType::File;
    return placed(std::move(item), folder);
}

HttpResponse CloudClient::sendInRanges(const RangedUpload& upload, QFile& file,
                                       UploadProgress& progress) {
    const qint64 chunk = std::max(upload.unit, config_.chunkSize / upload.unit * upload.unit);
    const qint64 total = file.size();
    qint64 offset = 0;
    int stalls = 0;
    int interruptions = 0;
    for (;;) {
        const qint64 length = std::min(chunk, total - offset);
        HttpRequest part = upload.request;
        part.bodySlice = {file.fileName(), offset, length};
        part.headers.append({"Content-Range", contentRange(offset, length, total)});
        HttpResponse response;
        QString cutOff;
        try {
            // Not replayed as it is: the service may have kept some of the part.
            response = execute(part, nullptr, progress.part(offset, length), true, false);
        } catch (const CloudSignInRequired&) {
            throw;
        } catch (const CloudError& error) {
            cutOff = QString::fromUtf8(error.what());
        }
        if (!cutOff.isEmpty() || isRetryable(response)) {
            if (interruptions == config_.retry.maxRetries) {
                if (cutOff.isEmpty()) fail(response);
                throw CloudError(cutOff);
            }
            pause(retryDelayMs(response, interruptions++));
            response = upload.askStanding();
        }
        if (response.status != upload.incompleteStatus) {
            if (!response.isSuccess()) fail(response);
            return response;
        }
        const qint64 next = upload.resumeAt(response);
        if (next < 0 || next >= total || next > offset + length) {
            throw CloudError(QStringLiteral("%1 lost track of the upload of %2.")
                                 .arg(serviceName(), file.fileName()));
        }
        stalls = next > offset ? 0 : stalls + 1;
        if (stalls > config_.retry.maxRetries) {
            throw CloudError(QStringLiteral("%1 does not take the upload of %2 past byte %3.")
                                 .arg(serviceName(), file.fileName())
                                 .arg(offset));
        }
        offset = next;
    }
}

void CloudClient::sendPartsTogether(const PartsUpload& upload, UploadProgress& progress) {
    // Bytes of each part on their way, and of all parts together, for the progress. A part that
    // fails keeps its count until it goes again: the service may hold it.
    std::vector<qint64> sent(upload.count, 0);
    qint64 sentTotal = 0;
    const auto countSent = [&](qsizetype part, qint64 bytes) {
        sentTotal += bytes - sent[part];
        sent[part] = bytes;
        progress.report(sentTotal);
    };
    bool refreshed = false;
    int retries = 0;
    qint64 waited = 0;
    const auto sendAll = [&](std::vector<qsizetype> due) {
        while (!due.empty()) {
            // After a part that was not taken no new one starts: the round ends, and the parts
            // not taken or not started go in the next one.
            std::vector<bool> taken(due.size(), false);
            std::vector<qsizetype> unsure;  // failed where the service may have kept them
            std::vector<qsizetype> refusedHeld;
            HttpResponse refusedAsHeld;
            RoundFailures round;
            ConcurrentRequests batch;
            batch.count = qsizetype(due.size());
            batch.inFlight = std::max(1, config_.parallelParts);
            // The first request also tells where the token may go.
            std::optional<HttpRequest> first = upload.request(due.front());
            batch.request = [&](qsizetype k) {
                return k == 0 && first ? *std::exchange(first, std::nullopt)
                                       : upload.request(due[k]);
            };
            batch.progress = [&](qsizetype k) -> ProgressFn {
                return [&countSent, part = due[k]](qint64 bytes, qint64) { countSent(part, bytes); };
            };
            batch.done = [&](qsizetype k, const HttpResponse& response, const QString& failure) {
                if (failure.isEmpty() && response.isSuccess()) {
                    taken[k] = round.progressed = true;
                    if (upload.accepted) upload.accepted(due[k], response);
                    return true;
                }
                const bool held = upload.dropHeld && upload.refusedAsHeld && failure.isEmpty() &&
                                  response.status != 401 && upload.refusedAsHeld(response);
                if (!failure.isEmpty() || isRetryable(response) || held) unsure.push_back(due[k]);
                if (held && !isRetryable(response)) {
                    refusedAsHeld = response;
                    refusedHeld.push_back(due[k]);
                } else {
                    round.note(response, failure, isRetryable(response));
                }
                return false;
            };
            const QByteArray bearer = bearerFor(*first, true, refreshed);
            transport_.sendConcurrently(batch, bearer);
            settleRound(round, bearer, refreshed, retries, waited);
            if (!unsure.empty() && upload.dropHeld) {
                std::vector<qsizetype> notHeld = unsure;
                upload.dropHeld(notHeld);
                const auto holds = [&](qsizetype part) {
                    return std::ranges::find(notHeld, part) == notHeld.end();
                };
                // Refused as there already, yet the service does not hold it.
                if (!std::ranges::all_of(refusedHeld, holds)) fail(refusedAsHeld);
                for (size_t k = 0; k < due.size(); ++k) {
                    if (std::ranges::find(unsure, due[k]) != unsure.end() && holds(due[k]))
                        taken[k] = true;
                }
            }
            std::vector<qsizetype> again;
            for (size_t k = 0; k < due.size(); ++k) {
                if (!taken[k]) again.push_back(due[k]);
            }
            due = std::move(again);
        }
    };
    const qsizetype together = upload.lastAlone ? upload.count - 1 : upload.count;
    std::vector<qsizetype> parts(together);
    std::iota(parts.begin(), parts.end(), 0);
    sendAll(std::move(parts));
    if (together < upload.count) sendAll({upload.count - 1});
}

QByteArray CloudClient::contentRange(qint64 offset, qint64 length, qint64 total) {
    return "bytes " + QByteArray::number(offset) + '-' + QByteArray::number(offset + length - 1) +
           '/' + QByteArray::number(total);
}

QByteArray CloudClient::readPart(QFile& file, qint64 offset, qint64 length) {
    QByteArray part;
    if (file.seek(offset)) part = file.read(length);
    if (part.size() != length) throw fileChangedDuringUpload(file.fileName());
    return part;
}
