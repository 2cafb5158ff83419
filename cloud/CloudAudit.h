#pragma once

#include <QObject>
#include <QString>

class CloudTab;
class DataSet;
class QListWidget;
class QVBoxLayout;
class TVestrel1;

// The cloud audit: one DrvAudt.cds row for every upload, download and deletion, listed under
// "Received" (ListBox7: downloads) and "Sent" (ListBox8: uploads and deletions) with check
// boxes; a click shows a row in the details pane, the Delete key removes the ticked rows.
class CloudAudit : public QObject {
    Q_OBJECT
public:
    // Builds the two lists with their headings into `panel`.
    CloudAudit(TVestrel1& main, CloudTab& tab, QVBoxLayout* panel);

    // Appends a row of kind "U", "D" or "X", writes the table and rebuilds the lists.
    void AddtoDrvHistoryFile(const QString& kind, const QString& fileName, const QString& fileDesc,
                             const QString& filePath, const QString& extra);
    void LoadCloudHstListBoxes();
    void AddtoListBox7(const QString& text, const QString& id);
    void AddtoListBox8(const QString& text, const QString& id);

    void ListBox7Click();
    void ListBox8Click();
    void ListBox7KeyDown();  // the Delete key
    void ListBox8KeyDown();

    QListWidget* ListBox7;
    QListWidget* ListBox8;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QListWidget* addList(QVBoxLayout* panel, const QString& heading, const QString& name);
    void showRow(QListWidget* list, bool received);

    TVestrel1& m_;
    CloudTab& tab_;
};
