#pragma once

#include <QSet>
#include <QString>

#include "platform/cloud/CloudConfig.h"

// Keeps one paged listing finite however the service pages it (see ListingLimits).
class ListingGuard {
public:
    ListingGuard(QString serviceName, const ListingLimits& limits);

    // After each page: how many items it listed that the listing had not listed before, and
    // the token (cursor, marker, address) of the next page, empty after the last page.
    // Throws CloudError naming the service when the listing is to end here.
    void pageDone(qsizetype newItems, const QString& nextToken);

private:
    [[noreturn]] void stop(const QString& why) const;

    QString serviceName_;
    ListingLimits limits_;
    int pages_ = 0;
    int idleRun_ = 0;
    qsizetype items_ = 0;
    QSet<QString> tokens_;
};
