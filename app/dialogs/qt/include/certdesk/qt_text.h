// The one boundary between the program's text and Qt's: widgets hold QString, the rest of the
// program Windows-1251 text and platform paths.
#pragma once

#include <QString>
#include <filesystem>
#include <string>
#include <string_view>

namespace certdesk {

QString QStringFromAnsi(std::string_view ansi);
std::string AnsiFromQString(const QString& text);

// A UTF-8 literal of the sources as widget text, through the program's code page.
QString Text(std::string_view utf8Literal);

// A path as a widget shows it, and a path a person typed or a Qt dialog chose.
QString QStringFromPath(const std::filesystem::path& path);
std::filesystem::path PathFromQString(const QString& text);

}  // namespace certdesk
