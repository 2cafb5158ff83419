#pragma once

#include <QObject>
#include <functional>

class PictureBox;
class QCheckBox;
class QImage;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QVideoWidget;
class QWidget;
class TVestrel1;

// The "Chat / Share" tab: the conversation and compose boxes on the left; on the
// right the picture preview with its buttons and the picture log, the file list with
// its status column and buttons, and the media player's surface and buttons.
// The picture log, file list and status column live in memory only.
class ChatTab : public QObject {
    Q_OBJECT
public:
    explicit ChatTab(TVestrel1& main);

    // Item data roles of a file-list row (its text is the file's full path): the name a
    // received file was stored under, and true when this copy wrote the file.
    static constexpr int StoredNameRole = Qt::UserRole;
    static constexpr int StoredHereRole = Qt::UserRole + 1;

    // The status of a received file row begins with this text.
    inline static const QString ReceivedOn = QStringLiteral("Received on ");

    // --- For sending and receiving ---
    // Appends a line to the picture log.
    void addPictureLogLine(const QString& line);
    // Appends a file row (unticked) and its status; returns its index. storedName and
    // storedHere describe a received file that was written to disk: only such files
    // are deleted from disk by the file list's Delete.
    int addFileRow(const QString& path, const QString& status,
                   const QString& storedName = QString(), bool storedHere = false);
    void setFileStatus(int row, const QString& status);
    // Replaces the preview's picture and tag text.
    void setPreview(const QImage& picture, const QString& tagText);
    // The conversation box holds lines: it starts with one empty line; the Delete key
    // can leave it with none. Appended lines follow the lines it holds.
    bool conversationHasLines() const;
    void appendConversationLines(const QStringList& lines);
    // Replaces the conversation with text (no lines when it is empty).
    void setConversationText(const QString& text);

    // --- For the thumbnails tab ---
    // Asks where to save a picture, proposing its tag text in the received-files
    // folder, and writes it there ("jpg" added when the chosen name has no picture
    // extension). Returns the path written, empty when the user cancels; throws
    // AppError when the picture cannot be written.
    QString savePictureAs(const QImage& picture, const QString& caption, const QString& tagText);

    // --- Handlers ---
    void OpnImgBtnClick();
    void OpnFileBtnClick();
    void SaveImgBtnClick();
    void FavoriteBtnClick();
    void DelFileBtnClick();
    void CHKSELUChange();
    void ClrAllBtnClick();  // "Delete All" of the active tab
    void ListBox1DblClick();
    void ListBox2DblClick();
    void Image1DblClick();
    void Memo1KeyDown();
    // Widths of the three lists from the right-hand panel's width.
    void FormResize();

    // --- Controls ---
    QWidget* Panel1;  // left: conversation and compose boxes
    QWidget* Panel2;  // right: pictures, files, media
    QPlainTextEdit* Memo2;
    QPushButton* SendMsgBtn;
    PictureBox* Image1;
    QPushButton* OpnImgBtn;
    QPushButton* SendImgBtn;
    QPushButton* SaveImgBtn;
    QListWidget* ListBox1;
    QListWidget* ListBox2;
    QListWidget* ListBox3;
    QPushButton* OpnFileBtn;
    QPushButton* SendFileBtn;
    QPushButton* FavoriteBtn;
    QPushButton* DelFileBtn;
    QCheckBox* CHKSELU;
    QPushButton* PlayBtn;
    QPushButton* StopBtn;
    QVideoWidget* MediaPlayerControl1;
    QPushButton* ClrAllBtn;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildLeftPanel();
    void buildRightPanel();
    void report(const std::function<void()>& action);

    TVestrel1& m_;
    QWidget* fileListViewport_ = nullptr;
    bool conversationHasLines_ = true;  // the conversation box starts with one empty line
};

// True when the list has a highlighted (selected) row.
bool hasHighlightedRow(const QListWidget* list);
