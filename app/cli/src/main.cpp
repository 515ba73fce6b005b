// certdesk-cli: looks at certificate files and subject templates without the window.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certdesk/cert_info.h"
#include "certdesk/codec.h"
#include "certdesk/error.h"
#include "certdesk/files.h"
#include "certdesk/subject_fill.h"
#include "certdesk/xml_parser.h"

namespace certdesk {
namespace {

constexpr int kFailed = 1;
constexpr int kBadUsage = 2;

constexpr std::string_view kHelp =
    "Использование:\n"
    "  certdesk-cli info ФАЙЛ...\n"
    "      Для каждого файла сертификата (X.509 в кодировке DER) по порядку выводит строку\n"
    "      списка сертификатов: номер файла среди аргументов, \". \", строку субъекта,\n"
    "      \", действует с дд.мм.гггг по дд.мм.гггг\", и затем строку \"key: \" с открытым\n"
    "      ключом для сравнения с ключами на jaCarta (шестнадцатеричный, строчные буквы).\n"
    "      Файл, который не удаётся прочитать или который не является сертификатом DER,\n"
    "      называется одной строкой в потоке ошибок; тогда код завершения 1.\n"
    "  certdesk-cli template ФАЙЛ.xml\n"
    "      Выводит, как xml-шаблон заполнит поля окна: строку \"ownerType=\" с типом\n"
    "      владельца (0 - юридическое лицо, 1 - индивидуальный предприниматель), затем по\n"
    "      строке \"<поле>=<значение>\" в том порядке, в каком их заполняет окно. Байты\n"
    "      шаблона читаются как текст Windows-1251. Если файл не удаётся прочитать или\n"
    "      атрибуты xml-декларации ошибочны, сообщение выводится в поток ошибок, код 1;\n"
    "      иная синтаксическая ошибка не мешает: используется то, что удалось разобрать.\n"
    "  certdesk-cli --help\n"
    "      Эта справка.\n"
    "Вывод в UTF-8. Код завершения: 0 - успешно, 1 - ошибка в файлах, 2 - неверные аргументы.\n";

// UTF-8 for the terminal with every control character written as "\xNN" (and "\" as "\\"),
// so nothing from a certificate, a template or a file name can move the cursor, ring or
// restyle the terminal.
std::string TerminalText(std::string_view utf8) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const Utf8Character c = DecodeUtf8Character(utf8);
        const std::size_t length = c.length == 0 ? 1 : c.length;
        const bool control =
            c.length == 0 || c.codePoint < 0x20 || (c.codePoint >= 0x7F && c.codePoint < 0xA0);
        if (control) {
            for (const char byte : utf8.substr(0, length)) {
                const auto b = static_cast<unsigned char>(byte);
                out += "\\x";
                out += kHex[b >> 4];
                out += kHex[b & 0xF];
            }
        } else if (c.codePoint == '\\') {
            out += "\\\\";
        } else {
            out += utf8.substr(0, length);
        }
        utf8.remove_prefix(length);
    }
    return out;
}

// The program's Windows-1251 text for the terminal.
void PrintLine(std::ostream& stream, std::string_view ansi) {
    stream << TerminalText(Utf8FromAnsi(ansi)) << '\n';
}

std::string LowerHex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        hex.push_back(digits[value >> 4]);
        hex.push_back(digits[value & 0xF]);
    }
    return hex;
}

int Info(const std::vector<std::filesystem::path>& files) {
    int status = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string bytes;
        try {
            bytes = ReadFileToString(files[i]);
        } catch (const Error& e) {
            PrintLine(std::cerr, e.Message());
            status = kFailed;
            continue;
        }
        const CertInfoRecord record(bytes, ciSubject | ciNotBefore | ciNotAfter);
        if (record.Info().Mask == 0) {
            std::cerr << "Файл " << TerminalText(files[i].native())
                      << " не является сертификатом X.509 в формате DER\n";
            status = kFailed;
            continue;
        }
        PrintLine(std::cout, CertificateListLine(static_cast<int>(i + 1), record.Info()));
        std::cout << "key: " << LowerHex(GetCertMatchKey(bytes)) << '\n';
    }
    return status;
}

int Template(const std::filesystem::path& file) {
    TquorXMLParser2 parser;
    try {
        parser.LoadFromFile(file);
    } catch (const Error& e) {
        PrintLine(std::cerr, e.Message());
        return kFailed;
    }
    const SubjectFill fill = FillFromTemplate(parser);
    std::cout << "ownerType=" << static_cast<int>(fill.ownerType) << '\n';
    for (const FieldAssignment& assignment : fill.assignments) {
        const char* control =
            SubjectFieldNames()[static_cast<std::size_t>(assignment.field)].control;
        PrintLine(std::cout, control + ("=" + assignment.value));
    }
    return 0;
}

int Usage(std::string_view problem) {
    std::cerr << TerminalText(problem) << "\nСправка: certdesk-cli --help\n";
    return kBadUsage;
}

int Run(const std::vector<std::string>& args) {
    if (args.empty()) {
        return Usage("Не указана команда.");
    }
    const std::string& command = args[0];
    // File names as the command line gives them: bytes of the platform's names.
    const std::vector<std::filesystem::path> files(args.begin() + 1, args.end());
    if (command == "--help") {
        std::cout << kHelp;
        return 0;
    }
    if (command == "info") {
        return files.empty() ? Usage("Не указаны файлы сертификатов.") : Info(files);
    }
    if (command == "template") {
        return files.size() == 1 ? Template(files[0]) : Usage("Укажите один файл xml-шаблона.");
    }
    return Usage("Неизвестная команда: " + command);
}

}  // namespace
}  // namespace certdesk

int main(int argc, char** argv) {
    try {
        return certdesk::Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const certdesk::Error& e) {
        certdesk::PrintLine(std::cerr, e.Message());
    } catch (const std::exception& e) {
        std::cerr << "Внутренняя ошибка: " << e.what() << '\n';
    }
    return certdesk::kFailed;
}
