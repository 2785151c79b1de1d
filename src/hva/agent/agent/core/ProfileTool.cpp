/*
 * Turns a stored signed configuration into its clear-text driver rule document. Run asks for the
 * configuration file and the credential file, then reads the private key, prompting for a pass
 * phrase and offering retries. It reads the certificate from the same file, opens and verifies the
 * configuration with both, and writes the rule document beside it through a temporary file. Every
 * question and message goes through a CDialogs object, so the window's wx dialogs can be swapped
 * out. OpenSSL's per-thread error queue is cleared around each step, so one step's errors are not
 * reported by the next.
 */
#include "core/ProfileTool.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/proverr.h>
#include <wx/filedlg.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>
#include <wx/wfstream.h>

#include "core/ConfigUpdateThread.h"
#include "core/StoredConfiguration.h"
#include "platform/Files.h"
#include "rpc/base/Helpers.h"
#include "rpc/config/SecurityConfiguration.h"

namespace ZorAgent {

namespace {

// Captions of the message boxes; CREATE_CAPTION is shown with the target path as its only text.
constexpr const wchar_t* PRIVATE_KEY_CAPTION = L"Unable to read private key";
constexpr const wchar_t* ERROR_CAPTION = L"Error";
constexpr const wchar_t* CREATE_CAPTION = L"Error creating output file";

// The OpenSSL 3 forms come first: its providers report a wrong pass phrase
// as their own bad decrypt, and its decoders a file without a key as
// unsupported, where the PEM reader of old said there was no start line.
bool SaysWrongPassphrase(int library, int reason)
{
    return (library == ERR_LIB_PROV && reason == PROV_R_BAD_DECRYPT) ||
           (library == ERR_LIB_EVP && reason == EVP_R_BAD_DECRYPT) ||
           (library == ERR_LIB_PEM && (reason == PEM_R_BAD_DECRYPT || reason == PEM_R_BAD_PASSWORD_READ));
}

bool SaysNoKey(int library, int reason)
{
    // A file without a key stops the scan with no text for it. CollectKeyErrors then returns
    // empty, and ReadPrivateKey shows its no-key box.
    return (library == ERR_LIB_OSSL_DECODER && reason == ERR_R_UNSUPPORTED) ||
           (library == ERR_LIB_PEM && reason == PEM_R_NO_START_LINE);
}

// Reads start from the beginning of the file.
void Rewind(BIO& bio)
{
    // Each PEM reader consumes the file while it searches, so without this the next reader would
    // start where the last one stopped.
    BIO_seek(&bio, 0);
}

class CWindowDialogs : public CProfileTool::CDialogs {
public:
    explicit CWindowDialogs(wxWindow* parent) : m_parent(parent) {}

    bool ChooseFile(const wxString& message, const wxString& folder, const wxString& name, const wxString& filter,
                    wxString& path) override
    {
        // wxFD_FILE_MUST_EXIST makes the dialog refuse names that do not exist.
        wxFileDialog dialog(m_parent, message, folder, name, filter, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        if (dialog.ShowModal() != wxID_OK)
            return false;
        path = dialog.GetPath();
        return true;
    }

    bool AskPassphrase(const wxString& message, wxString& passphrase) override
    {
        // The password dialog hides what is typed. It starts empty, and wxCENTRE centres it on the
        // parent.
        wxPasswordEntryDialog dialog(m_parent, message, wxGetPasswordFromUserPromptStr, wxEmptyString,
                                     wxOK | wxCANCEL | wxCENTRE);
        if (dialog.ShowModal() != wxID_OK)
            return false;
        passphrase = dialog.GetValue();
        return true;
    }

    int ShowMessage(const wxString& text, const wxString& caption, long style) override
    {
        return wxMessageBox(text, caption, style, m_parent);
    }

private:
    wxWindow* m_parent;
};

} // namespace

std::unique_ptr<CProfileTool::CDialogs> CProfileTool::NewWindowDialogs(wxWindow* parent)
{
    return std::make_unique<CWindowDialogs>(parent);
}

CProfileTool::CProfileTool(CConfigUpdateThread& store, const wxString& folder, CDialogs& dialogs)
    : m_store(store), m_folder(folder), m_dialogs(dialogs)
{
}

void CProfileTool::Run()
{
    wxString configurationPath;
    // Cancelling either file dialog ends the tool quietly, with no box.
    if (!m_dialogs.ChooseFile(wxS("Select a HVA configuration file"), m_folder, wxS("hv_agent.config"),
                              wxS("HVA configuration files (*.config)|*.config|All files (*.*)|*.*"),
                              configurationPath))
        return;
    wxString credentialsPath;
    if (!m_dialogs.ChooseFile(wxS("Select a credential file"), m_folder, wxEmptyString,
                              wxS("PEM-encoded cert+key credentials (*.pem)|*.pem|All files (*.*)|*.*"),
                              credentialsPath))
        return;
    // Leftover errors are cleared so that ERR_get_error below reports this open's failure and not
    // an older one.
    ERR_clear_error();
    CBioPtr credentials(BIO_new_file(credentialsPath.utf8_str(), "r"));
    if (!credentials) {
        ShowError(ZorRpc::OpenSSLError(ERR_get_error(), nullptr), wxS("Unable to read credentials"));
        ERR_clear_error();
        return;
    }
    // ReadPrivateKey shows its own boxes, so a null key simply ends the tool.
    CKeyPtr key = ReadPrivateKey(*credentials);
    if (!key)
        return;
    // The certificate is optional. A file without one gives null, which OpenConfiguration accepts.
    Rewind(*credentials);
    CCertificatePtr certificate(PEM_read_bio_X509(credentials.get(), nullptr, nullptr, nullptr));
    // Drops whatever the certificate read queued, including its no-certificate error.
    ERR_clear_error();
    std::unique_ptr<ZorRpc::CSecurityConfiguration> configuration =
        OpenConfiguration(configurationPath, *key, certificate.get());
    if (configuration)
        WriteRuleDocument(configurationPath, *configuration);
}

CProfileTool::CKeyPtr CProfileTool::ReadPrivateKey(BIO& credentials)
{
    // Each try starts again from the start of the file, with an empty queue and the flag reset, so
    // only this try's errors and prompts are judged.
    for (;;) {
        Rewind(credentials);
        ERR_clear_error();
        m_passphraseAsked = false;
        CKeyPtr key(PEM_read_bio_PrivateKey(&credentials, nullptr, &CProfileTool::PassphraseCallback, this));
        if (key)
            return key;
        // Example: a wrong pass phrase usually queues a bad-decrypt error, which gives "Incorrect
        // passphrase entered". A file with no key gives empty text without a prompt, which ends in
        // the no-key box.
        wxString errors = CollectKeyErrors();
        // A wrong pass phrase decrypts to valid padding about once in 256
        // tries, and the decoders then find no key in what came out; the
        // file did hold one, encrypted.
        if (errors.empty() && m_passphraseAsked)
            errors = wxS("Incorrect passphrase entered\n");
        if (errors.empty()) {
            ShowError(wxS("The selected credential file did not contain a private key."), PRIVATE_KEY_CAPTION);
            return nullptr;
        }
        // Any answer but Yes ends the tool; Yes loops back, rereads the key and prompts again.
        if (m_dialogs.ShowMessage(errors + wxS("\nRetry?"), PRIVATE_KEY_CAPTION, wxYES_NO | wxICON_QUESTION) != wxYES)
            return nullptr;
    }
}

wxString CProfileTool::CollectKeyErrors()
{
    wxString text;
    // Errors come oldest first. The scan stops at the first wrong-pass-phrase or no-key error, and
    // whatever is queued after it is dropped with the rest.
    while (const unsigned long error = ERR_get_error()) {
        const int library = ERR_GET_LIB(error);
        const int reason = ERR_GET_REASON(error);
        if (SaysWrongPassphrase(library, reason)) {
            // Replaces any texts gathered so far, so the user sees only the pass-phrase message.
            text = wxS("Incorrect passphrase entered\n");
            break;
        }
        if (SaysNoKey(library, reason))
            break;
        text << ZorRpc::OpenSSLError(error, nullptr) << wxS("\n");
    }
    ERR_clear_error();
    return text;
}

// The characters typed, as ASCII, cut to the reader's buffer; none when the
// dialog was cancelled. Every copy of the pass phrase is wiped.
int CProfileTool::PassphraseCallback(char* buffer, int size, int, void* tool)
{
    // tool is the this pointer that ReadPrivateKey handed to PEM_read_bio_PrivateKey.
    auto& self = *static_cast<CProfileTool*>(tool);
    self.m_passphraseAsked = true;
    wxString typed;
    // Returning 0 gives the reader no pass phrase. The key read then fails, and its queued errors
    // go to CollectKeyErrors.
    if (!self.m_dialogs.AskPassphrase(wxS("Enter the passphrase for the selected credentials"), typed))
        return 0;
    std::string ascii(typed.ToAscii());
    ZorRpc::Scrub(typed);
    // size is the reader's buffer length, and a negative size counts as 0. Example: a 12-character
    // pass phrase and a 1024-byte buffer copy 12 bytes; with an 8-byte buffer only the first 8 are
    // copied. No terminator is written, because the returned length is what counts.
    const int length = std::min(static_cast<int>(ascii.size()), std::max(size, 0));
    std::memcpy(buffer, ascii.data(), static_cast<size_t>(length));
    ZorRpc::Scrub(ascii);
    return length;
}

std::unique_ptr<ZorRpc::CSecurityConfiguration> CProfileTool::OpenConfiguration(const wxString& path, EVP_PKEY& key,
                                                                                X509* certificate)
{
    wxFileInputStream file(path);
    if (!file.IsOk()) {
        ShowError(wxS("Unable to open the selected configuration file"), ERROR_CAPTION);
        return nullptr;
    }
    ZorRpc::CSignedSecurityConfiguration signedConfiguration;
    // Both a parse error and a document in which the expected element was never parsed are
    // refused.
    if (signedConfiguration.FromXML(file) != 0 || !signedConfiguration.ElementWasParsed()) {
        ShowError(wxS("Unable to parse the selected configuration file"), ERROR_CAPTION);
        return nullptr;
    }
    ZorRpc::CSecurityConfiguration* opened = nullptr;
    wxString signedText;
    wxString digest;
    wxString reason;
    // The certificate may be null. opened is owned from the next line on, whether or not
    // verification succeeded.
    const bool ok =
        VerifySignedConfiguration(signedConfiguration, opened, signedText, digest, reason, nullptr, &key, certificate);
    std::unique_ptr<ZorRpc::CSecurityConfiguration> configuration(opened);
    // Wiped at once, because nothing below reads it.
    ZorRpc::Scrub(signedText);
    // The reason is taken; what else the failure queued must not reach the
    // next reader of this thread's queue.
    ERR_clear_error();
    if (!ok) {
        ShowError(reason, wxS("Error decrypting signed configuration"));
        return nullptr;
    }
    return configuration;
}

void CProfileTool::WriteRuleDocument(const wxString& configurationPath,
                                     const ZorRpc::CSecurityConfiguration& configuration)
{
    // Example: /etc/hva/hv_agent.config gives /etc/hva/hv_agent.xml.
    wxFileName output(configurationPath);
    output.SetExt(wxS("xml"));
    const wxString path = output.GetFullPath();
    // Written beside its place and moved there only when whole, so that a
    // failure leaves neither a part of the document nor spoils one of before.
    std::string temporary;
    // The temporary file is made in the document's own folder, from the document's name, so the
    // move below stays within that folder.
    const int descriptor = ZorPlatform::CreateUniqueTempFile(std::string(output.GetPath().utf8_str()),
                                                             std::string(output.GetName().utf8_str()), temporary);
    if (descriptor < 0) {
        ShowError(path, CREATE_CAPTION);
        return;
    }
    const bool written = WriteRulesTo(descriptor, configuration);
    // The success box needs both a whole write and a successful replacing move.
    if (written && ZorPlatform::MoveFileReplaceWriteThrough(temporary, std::string(path.utf8_str())) == 0) {
        m_dialogs.ShowMessage(wxS("Profile successfully decrypted and processed to create driver XML file:\n\n") + path,
                              wxS("Success!"), wxOK);
        return;
    }
    // On either failure the temporary file is removed, and any earlier document is left as it was.
    std::remove(temporary.c_str());
    if (!written) {
        ShowError(wxS("Error writing the driver XML to file:\n\n") + path +
                      wxS("\n\nThis could be due to adapters or IP assignments that cannot be resolved on this "
                          "machine."),
                  ERROR_CAPTION);
        return;
    }
    ShowError(path, CREATE_CAPTION);
}

bool CProfileTool::WriteRulesTo(int descriptor, const ZorRpc::CSecurityConfiguration& configuration)
{
    // The wxFile takes over the descriptor and closes it in Close below.
    wxFile file(descriptor);
    bool written;
    {
        // The stream is scoped so that it is destroyed before the descriptor is flushed to disk
        // and closed.
        wxFileOutputStream stream(file);
        // The writers get the configuration's own interfaces. A write error shows either as a
        // false return or as a stream that is no longer ok.
        written = m_store.WriteRules(configuration, stream, &configuration.m_Interfaces) && stream.IsOk();
    }
    written = written && ZorPlatform::FlushFileBuffers(descriptor) == 0;
    // Close runs even after a failed write, and a failed close also makes the result false.
    return file.Close() && written;
}

void CProfileTool::ShowError(const wxString& text, const wxString& caption)
{
    m_dialogs.ShowMessage(text, caption, wxOK | wxICON_ERROR);
}

} // namespace ZorAgent
