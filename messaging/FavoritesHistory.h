#pragma once

#include <QObject>
#include <functional>

class DataSet;
class QListWidget;
class QPushButton;
class TVestrel1;

// The Delete key on a list of record lines (favorites, history, cloud audit): with a
// highlighted row, asks about each ticked row in turn and deletes its table row; No ends the
// walk at once, else the list is rebuilt at its end.
void deleteTickedRecordLines(TVestrel1& main, QListWidget* list, DataSet& table,
                             const std::function<void()>& rebuild);

// The "Favorites" and "History" tabs: each lists its table (Favorites.cds,
// History.cds) one record line per row, with check boxes. Rows are added by the two
// writers, which other parts call after setting the main window's hand-over fields.
class FavoritesHistory : public QObject {
    Q_OBJECT
public:
    explicit FavoritesHistory(TVestrel1& main);

    // Item data role of a line: the row's FilePath.
    static constexpr int PathRole = Qt::UserRole;

    // Adds a favorite for the path in WKFILENAME3 and writes the table; the list is
    // left as it is. The new row is the table's current row afterwards.
    void AddToFavoritesFile();
    // Appends the line of the favorites table's current row to the list.
    void appendFavoriteLine();
    // Adds a history row from WKFILENAME and WKREMOTE_USER, kind "S" (sent) or "R"
    // (received), writes the table and appends the row's line to the list. For "R"
    // WKFILENAME becomes the received-files folder joined with its file name.
    void AddToHistoryFile(const QString& kind);
    // Records a picture saved from a received one: AddToHistoryFile("R") with
    // WKFILENAME and WKREMOTE_USER taken from its tag text ("name - user"); a tag
    // without " - " leaves them as they were.
    void addSavedPictureToHistory(const QString& tagText);
    // Rebuild a list from its whole table.
    void LoadFavorites();
    void LoadHistory();
    // "Delete All": every row of the table and every line go; the file is written
    // with the next new row or when the table is closed.
    void deleteAllFavorites();
    void deleteAllHistory();

    void ListBox5DblClick();
    void ListBox6DblClick();
    void ListBox5KeyDown();  // the Delete key
    void ListBox6KeyDown();

    QListWidget* ListBox5;
    QListWidget* ListBox6;
    QPushButton* Button14;  // "Delete All" on the favorites tool bar
    QPushButton* Button16;  // "Delete All" on the history tool bar

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QListWidget* buildList(QWidget* body, const QString& name);

    TVestrel1& m_;
};
