#include "app/FileKinds.h"

namespace {

QStringList split(const char* words) { return QString::fromLatin1(words).split(QLatin1Char(' ')); }

}  // namespace

namespace FileKinds {

const QStringList& pictures() {
    static const QStringList list = split("JPG JPE JPEG JP2 TIFF TIF J2K BMP ICO TGA PNG PSD GIF WMF HDP JXR WDP ICNS");
    return list;
}

const QStringList& media() {
    static const QStringList list = split("WAV WMA MP3 AVI WMV MP4 MOV M4V");
    return list;
}

const QStringList& text() {
    static const QStringList list = split(
        "TXT RTF INI LOG BAT BAK DOS SYS WRI LST URL MSG WPS DOC WDB HTM HTML SHTM SHTML ASP PHP PDF XML EML DAT CDA "
        "CSV DOCX");
    return list;
}

}  // namespace FileKinds
