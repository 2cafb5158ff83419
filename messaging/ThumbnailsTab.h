#pragma once

#include <QObject>

class QListWidget;
class QPushButton;
class TVestrel1;

// The "ThumbNails" tab: a thumbnail of every picture received since the start, five
// to a row, each keeping the whole picture and its name. In memory only.
class ThumbnailsTab : public QObject {
    Q_OBJECT
public:
    explicit ThumbnailsTab(TVestrel1& main);

    // Item data roles of a thumbnail (its text is the picture's name): the whole
    // picture (QImage), and the preview's tag text when it was added ("name - user").
    static constexpr int PictureRole = Qt::UserRole;
    static constexpr int TagRole = Qt::UserRole + 1;

    // Appends a thumbnail of the preview's picture, labelled name; does nothing when
    // the preview is empty.
    void AddThumbNail(const QString& name);
    // Removes every thumbnail ("Delete All" after its question).
    void clear();

    void ListBox4DblClick();
    // Saves the highlighted thumbnail and records it in the history under the name
    // and user of its own tag text.
    void SaveBtnClick();

    QListWidget* ListBox4;
    QPushButton* Button12;  // "Delete All"
    QPushButton* Button13;  // "Save"

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TVestrel1& m_;
};
