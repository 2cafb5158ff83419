/*
 * Keeps a paged listing finite: each page's new items, and its next-page token, feed three stops.
 * These are a token seen before, a run of pages with nothing new, and more pages than a budget
 * that grows with the items listed.
 */
#include "platform/cloud/ListingGuard.h"

#include <algorithm>

#include "platform/cloud/CloudError.h"

ListingGuard::ListingGuard(QString serviceName, const ListingLimits& limits)
    : serviceName_(std::move(serviceName)), limits_(limits) {}

void ListingGuard::stop(const QString& why) const {
    throw CloudError(QStringLiteral("%1 %2; the listing was stopped.").arg(serviceName_, why));
}

void ListingGuard::pageDone(qsizetype newItems, const QString& nextToken) {
    ++pages_;
    items_ += newItems;
    idleRun_ = newItems > 0 ? 0 : idleRun_ + 1;
    // The count updates above still happen on the last page, but none of the stops can fire once
    // no further page is to be fetched.
    if (nextToken.isEmpty()) return;  // the last page: the listing is over anyway
    if (tokens_.contains(nextToken)) stop(QStringLiteral("sent the same page of a listing twice"));
    tokens_.insert(nextToken);
    if (idleRun_ >= limits_.idlePages) {
        stop(QStringLiteral("sent %1 pages in a row that listed nothing new").arg(idleRun_));
    }
    // The budget is basePages plus one page per itemsPerPage items, and max keeps a zero setting
    // from dividing by zero. For example, with basePages 5 and itemsPerPage 100, 250 items allow 7
    // pages, so an 8th page that still names a next one stops.
    if (pages_ > limits_.basePages + items_ / std::max(1, limits_.itemsPerPage)) {
        stop(QStringLiteral("took %1 pages to list %2 items").arg(pages_).arg(items_));
    }
}
