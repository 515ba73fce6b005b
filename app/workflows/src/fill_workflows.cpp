/*
 * Builds a SubjectFill from a certificate taken from a DER file, the token or the system store, or
 * from an XML template file. Each entry point returns nullopt when the user cancels or the data
 * cannot be read or decoded, so callers see no difference between the two. The three certificate
 * paths end in FillFromCertificate, which reads only the subject.
 */
#include <optional>
#include <string>

#include "certdesk/cert_info.h"
#include "certdesk/codec.h"
#include "certdesk/files.h"
#include "certdesk/store_selection.h"
#include "certdesk/workflows.h"
#include "certdesk/xml_parser.h"
#include "workflow_steps.h"

namespace certdesk {

SubjectFill FillFromCertificate(const x509_st& certificate) {
    // The record is built with ciSubject, and only its Subject is passed on to the fill.
    const CertInfoRecord record(certificate, ciSubject);
    return FillFromCertificateSubject(record.Info().Subject);
}

std::optional<SubjectFill> FillFromCertificateFile(WorkflowHost& host) {
    const std::optional<std::filesystem::path> file =
        host.Questions().OpenFile(CertificateFileDialog());
    if (!file)
        return std::nullopt;
    // Anything but a DER certificate (a Base64 file, one too large, say) is passed over
    // without a word.
    std::string bytes;
    try {
        bytes = ReadFileToString(*file);
    } catch (const FileTooLarge&) {
        return std::nullopt;
    }
    const DecodedCertificate certificate = DecodeCertificate(bytes);
    if (!certificate)
        return std::nullopt;
    return FillFromCertificate(*certificate);
}

std::optional<SubjectFill> FillFromTokenCertificate(WorkflowHost& host) {
    std::optional<std::string> chosen;
    // The token is searched behind the analysing-token wait text; chosen holds whatever the
    // chooser returned, and an empty result ends the workflow at the check below.
    host.RunWithWaitText(detail::AnalysingTokenText(), [&] {
        chosen = detail::ChooseTokenCertificate(host, Ansi("Укажите сертификат"));
    });
    if (!chosen)
        return std::nullopt;
    const DecodedCertificate certificate = DecodeCertificate(*chosen);
    if (!certificate)
        return std::nullopt;
    return FillFromCertificate(*certificate);
}

std::optional<SubjectFill> FillFromStoreCertificate(WorkflowHost& host) {
    const std::optional<StoreCertificate> chosen = SelectStoreCertificate(host.Questions());
    // A store entry that comes back without a decoded certificate is treated like a cancel.
    if (!chosen || !chosen->certificate)
        return std::nullopt;
    return FillFromCertificate(*chosen->certificate);
}

std::optional<SubjectFill> FillFromTemplateFile(WorkflowHost& host) {
    const std::optional<std::filesystem::path> file =
        host.Questions().OpenFile(TemplateFileDialog());
    if (!file)
        return std::nullopt;
    // Syntax errors are not reported: what the parser built is used, the rest counts as absent.
    TquorXMLParser2 document;
    document.LoadFromFile(*file);
    return FillFromTemplate(document);
}

}  // namespace certdesk
