/*
 * Decides a file's kind by its extension against the main window's picture, media and text tables,
 * records it in the window's three kind flags, and then opens the file by those flags into the
 * chat tab's preview, media player or conversation box, switching to the chat tab. The flags are
 * shared state, so ProcessFile must run before ProcessFile2 for the same path, as open does.
 * ViewFiles first finds the file a picture-log line names.
 */
#include "messaging/FileOpening.h"

#include <QAudioOutput>
#include <QDir>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>
#include <QVideoWidget>
#include <algorithm>
#include <span>

#include "app/AppError.h"
#include "app/TabPage.h"
#include "app/VestrelM.h"
#include "messaging/ChatTab.h"
#include "messaging/FileLoading.h"
#include "messaging/FileRules.h"
#include "platform/ui/Dialogs.h"

namespace {

// The first last + 1 entries of a table, clamped to 0..N: a last of 2 gives three entries, -1
// gives none, and anything past the array gives the whole array.
template <std::size_t N>
std::span<const QString> used(const std::array<QString, N>& table, int last) {
    return std::span<const QString>(table.data(), std::size_t(std::clamp(last + 1, 0, int(N))));
}

}  // namespace

FileOpening::FileOpening(TVestrel1& main) : m_(main) {
    MediaPlayer1 = new QMediaPlayer(this);
    MediaPlayer1Output = new QAudioOutput(this);
    MediaPlayer1->setAudioOutput(MediaPlayer1Output);
    MediaPlayer1->setVideoOutput(m_.chatTab->MediaPlayerControl1);
    // Player errors arrive as a signal rather than a throw, so they are shown as a warning naming
    // the source's local file.
    connect(MediaPlayer1, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString& reason) {
                m_.dialogs().warning(
                    &m_, QStringLiteral("Cannot play %1: %2.")
                             .arg(QDir::toNativeSeparators(MediaPlayer1->source().toLocalFile()),
                                  reason));
            });
    connect(m_.chatTab->PlayBtn, &QPushButton::clicked, this, &FileOpening::PlayBtnClick);
    connect(m_.chatTab->StopBtn, &QPushButton::clicked, this, &FileOpening::StopBtnClick);
}

void FileOpening::ProcessFile(const QString& path) { DetermineMedia(fileExtension(path)); }

void FileOpening::DetermineMedia(const QString& extension) {
    const FileKind kind =
        classifyExtension(extension, used(m_.EXT_PICT_ARR, m_.LASTPICTURE),
                          used(m_.EXT_MULT_ARR, m_.LASTMEDIA), used(m_.EXT_TEXT_ARR, m_.LASTTEXT));
    // kind holds one value, so at most one flag ends up true, and all three are false for an
    // unknown or empty extension.
    m_.IMAGEFILE_FLG = kind == FileKind::Picture;
    m_.MEDIAFILE_FLG = kind == FileKind::Media;
    m_.TEXTFILE_FLG = kind == FileKind::Text;
}

void FileOpening::ProcessFile2(const QString& path) {
    if (m_.IMAGEFILE_FLG) {
        // The picture is loaded before setPreview runs, so a failed load throws with the preview
        // and WKFILENAME2 left as they were; the tag text is the path, " - " and the local user.
        m_.chatTab->setPreview(loadPicture(path), path + QStringLiteral(" - ") + m_.LOCAL_USER);
        m_.WKFILENAME2 = path;
        m_.TabControl1->setCurrentWidget(m_.TabChat);
    }
    if (m_.MEDIAFILE_FLG) {
        play(path);
        m_.TabControl1->setCurrentWidget(m_.TabChat);
    }
    if (m_.TEXTFILE_FLG) {
        m_.chatTab->setConversationText(loadTextFile(path, MaxTextBytes));
        m_.TabControl1->setCurrentWidget(m_.TabChat);
    }
}

void FileOpening::open(const QString& path) {
    ProcessFile(path);
    ProcessFile2(path);
}

void FileOpening::play(const QString& path) {
    const QFileInfo file(path);
    if (!file.isFile()) {
        throw AppError(QStringLiteral("Cannot play %1: there is no such file.")
                           .arg(QDir::toNativeSeparators(path)));
    }
    // Stopping first ends any current playback before the source is replaced.
    MediaPlayer1->stop();
    MediaPlayer1->setSource(QUrl::fromLocalFile(file.absoluteFilePath()));
    MediaPlayer1->play();
    ChatTab& chat = *m_.chatTab;
    chat.MediaPlayerControl1->show();
    chat.MediaPlayerControl1->update();
    chat.PlayBtn->show();
    chat.StopBtn->show();
}

QString FileOpening::existingFile(const QString& path) const {
    const QString inPlace =
        QDir::isAbsolutePath(path) ? path : m_.ROOTPATH + QLatin1Char('/') + path;
    if (QFileInfo(inPlace).isFile()) return inPlace;
    // Otherwise the name part alone is looked for in the received-files folder; an empty result
    // means neither place holds a file.
    const QString received = m_.SENDFILE_PATH + fileNamePart(path);
    if (QFileInfo(received).isFile()) return received;
    return {};
}

void FileOpening::ViewFiles(const QString& line) {
    // Candidates come shortest first, and only the first that exists is opened; open may still
    // throw AppError if that file cannot be read.
    for (const QString& candidate : logLinePaths(line)) {
        const QString path = existingFile(candidate);
        if (!path.isEmpty()) {
            open(path);
            return;
        }
    }
    m_.dialogs().warning(&m_,
                         QStringLiteral("Save File to the location specified in Options to view."));
}

void FileOpening::PlayBtnClick() { MediaPlayer1->play(); }

void FileOpening::StopBtnClick() { MediaPlayer1->stop(); }
