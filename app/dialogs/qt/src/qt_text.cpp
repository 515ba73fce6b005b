/*
 * Converts the program's ANSI strings to and from QString through UTF-16 with the codec, and paths
 * to and from QString with Qt's local file-name encoding, so paths never pass through the ANSI
 * conversion.
 */
#include "certdesk/qt_text.h"

#include <QFile>

#include "certdesk/codec.h"

namespace certdesk {

QString QStringFromAnsi(std::string_view ansi) {
    return QString::fromStdU16String(Utf16FromAnsi(ansi));
}

std::string AnsiFromQString(const QString& text) {
    return AnsiFromUtf16(text.toStdU16String());
}

QString Text(std::string_view utf8Literal) {
    return QStringFromAnsi(Ansi(utf8Literal));
}

QString QStringFromPath(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

std::filesystem::path PathFromQString(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

}  // namespace certdesk
