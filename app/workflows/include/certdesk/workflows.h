// What each of the program's buttons does, from the form's values to the token and back, for
// the window and the command line alike. A workflow asks its questions through the host's
// Dialogs, reaches the token through the token client, and shows its waiting through the host.
// Cancelling ends a workflow with SilentAbort; a failure with Error and its message.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "certdesk/dialogs.h"
#include "certdesk/subject_fill.h"
#include "certdesk/subject_form.h"

struct x509_st;

namespace certdesk {

// The PIN the prompt offers until the person types another.
inline constexpr const char* kDefaultPin = "5829301746";

// The one a workflow runs for: the window or the command line.
class WorkflowHost {
  public:
    virtual ~WorkflowHost() = default;

    virtual Dialogs& Questions() = 0;
    // The wait pattern around token work: the status text and the hourglass while work runs;
    // the normal cursor and an empty status again afterwards, whatever happens.
    virtual void RunWithWaitText(const std::string& statusText,
                                 const std::function<void()>& work) = 0;
    // Another status text inside the wait; "" clears it while the hourglass stays.
    virtual void ShowStatus(const std::string& text) = 0;
    // Lets the screen catch up before the next question.
    virtual void LetPendingMessagesRun() = 0;
    // The certificate file the person named (none when nothing is named), and where a file
    // chosen or found is shown.
    virtual std::filesystem::path CertificateFile() = 0;
    virtual void ShowCertificateFile(const std::filesystem::path& file) = 0;
};

// The open-file dialogs of the window definition.
FileDialogRequest CertificateFileDialog();
FileDialogRequest TemplateFileDialog();

// The PIN prompt, pre-filled with kDefaultPin. Throws SilentAbort when cancelled.
std::string AskPin(Dialogs& dialogs);

// Writes a file the person chose, asking before an existing one is replaced; false when the
// answer was not Yes.
bool WriteFileAsking(Dialogs& dialogs, const std::filesystem::path& file, std::string_view content);

// The default name of a request file: the tag, "_", the local date and time, ".req".
std::filesystem::path RequestFileName(const std::string& tag);

// A new key pair and its request on the token for a form the subject checks have passed, the
// request saved where the person says. validityMonths is given when the bridge takes the
// extended key usage list. Returns the file written, none when the person stopped short of it.
std::optional<std::filesystem::path> GenerateKeyAndRequest(WorkflowHost& host,
                                                           const SubjectForm& form,
                                                           std::optional<int> validityMonths);

// The fills of the form: from a DER certificate file, a certificate on the token, one of the
// personal store, and an XML template. None when the person cancels or the file holds no
// certificate.
std::optional<SubjectFill> FillFromCertificateFile(WorkflowHost& host);
std::optional<SubjectFill> FillFromTokenCertificate(WorkflowHost& host);
std::optional<SubjectFill> FillFromStoreCertificate(WorkflowHost& host);
std::optional<SubjectFill> FillFromTemplateFile(WorkflowHost& host);
SubjectFill FillFromCertificate(const x509_st& certificate);

// Installs the certificate file the host names (or the person picks) onto the token, after the
// checks that it is not there yet and that the token holds its key.
void InstallCertificate(WorkflowHost& host);
// Finds the ".cer" file of a folder that belongs to a key on the token, and names it.
void FindCertificateInFolder(WorkflowHost& host);
// Shows the certificates of the partition the person chooses.
void ShowTokenCertificates(WorkflowHost& host);
// A test signature with the key of a certificate from a file or from the token; the signature
// (CMS) when one was made and judged good.
std::optional<std::string> TestCertificate(WorkflowHost& host);

}  // namespace certdesk
