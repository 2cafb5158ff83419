#pragma once

#include <QObject>

class QAudioOutput;
class QMediaPlayer;
class TVestrel1;

// Opening a file by its kind: a picture into the preview, sound or video into the
// media player, text into the conversation box. The kind is decided by the file's
// extension alone and kept in the main window's kind flags.
class FileOpening : public QObject {
    Q_OBJECT
public:
    explicit FileOpening(TVestrel1& main);

    // The largest text file shown in the conversation box.
    static constexpr qint64 MaxTextBytes = qint64(4) << 20;

    // Sets the kind flags (IMAGEFILE_FLG, MEDIAFILE_FLG, TEXTFILE_FLG) for the path.
    void ProcessFile(const QString& path);
    // Sets the kind flags for an extension (upper case, without the dot).
    void DetermineMedia(const QString& extension);
    // Opens the path by the kind flags that ProcessFile set; does nothing for a file
    // of no kind. Throws AppError when the file cannot be read or decoded; nothing
    // is changed then.
    void ProcessFile2(const QString& path);
    // ProcessFile, then ProcessFile2.
    void open(const QString& path);
    // Opens the picture that a picture-log line names, found where it was or in the
    // received-files folder; tells the user when it is in neither.
    void ViewFiles(const QString& line);

    void PlayBtnClick();
    void StopBtnClick();

    QMediaPlayer* MediaPlayer1;
    QAudioOutput* MediaPlayer1Output;

private:
    void play(const QString& path);
    QString existingFile(const QString& path) const;

    TVestrel1& m_;
};
