// The profile tool of the test-mode window ("Decrypt Config..."): a stored
// signed configuration, opened with the credentials the user chooses, becomes
// the rule document that the driver would be given, written in the clear as
// <configuration>.xml beside it, for the owner alone.
#pragma once

#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <wx/string.h>

class wxWindow;

namespace ZorRpc {
class CSecurityConfiguration;
}

namespace ZorAgent {

class CConfigUpdateThread;

class CProfileTool {
public:
    // What the tool asks and shows: the window's are the library's dialogs.
    class CDialogs {
    public:
        virtual ~CDialogs() = default;
        // A file-open dialog for an existing file; false when cancelled.
        virtual bool ChooseFile(const wxString& message, const wxString& folder, const wxString& name,
                                const wxString& filter, wxString& path) = 0;
        // The pass phrase dialog; false when cancelled.
        virtual bool AskPassphrase(const wxString& message, wxString& passphrase) = 0;
        // A message box of the style (wxOK or wxYES_NO, an icon); its answer
        // (wxOK, wxYES, wxNO or wxCANCEL).
        virtual int ShowMessage(const wxString& text, const wxString& caption, long style) = 0;
    };

    // The library's dialogs, centred on the parent.
    static std::unique_ptr<CDialogs> NewWindowDialogs(wxWindow* parent);

    // store: whose rule writers write the document; the files are chosen from
    // the folder.
    CProfileTool(CConfigUpdateThread& store, const wxString& folder, CDialogs& dialogs);

    // The whole tool, on the main thread; every failure is shown in a box and
    // ends it.
    void Run();

    // After a private key did not load: "Incorrect passphrase entered\n" when
    // the TLS library's queued errors say the pass phrase was wrong, else the
    // texts of the errors before one that says the file holds no key, each
    // with a newline (empty: no key). Empties the queue.
    static wxString CollectKeyErrors();

private:
    struct CBioFree {
        void operator()(BIO* bio) const { BIO_free_all(bio); }
    };
    struct CKeyFree {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };
    struct CCertificateFree {
        void operator()(X509* certificate) const { X509_free(certificate); }
    };
    using CBioPtr = std::unique_ptr<BIO, CBioFree>;
    using CKeyPtr = std::unique_ptr<EVP_PKEY, CKeyFree>;
    using CCertificatePtr = std::unique_ptr<X509, CCertificateFree>;

    // The private key from the start of the credentials, asked for again as
    // long as the user wants to retry; null when the tool ends.
    CKeyPtr ReadPrivateKey(BIO& credentials);
    // The configuration of the file, opened with the key and the certificate;
    // null, after its box, when it cannot be.
    std::unique_ptr<ZorRpc::CSecurityConfiguration> OpenConfiguration(const wxString& path, EVP_PKEY& key,
                                                                       X509* certificate);
    // <path without extension>.xml with the configuration's rule document,
    // for the owner alone: the whole document or, after its box, no change.
    void WriteRuleDocument(const wxString& configurationPath, const ZorRpc::CSecurityConfiguration& configuration);
    // The rule document into the file, flushed to disk; closes the file.
    bool WriteRulesTo(int descriptor, const ZorRpc::CSecurityConfiguration& configuration);
    void ShowError(const wxString& text, const wxString& caption);
    static int PassphraseCallback(char* buffer, int size, int writing, void* tool);

    CConfigUpdateThread& m_store;
    wxString m_folder;
    CDialogs& m_dialogs;
    // The key read asked for a pass phrase: the file holds an encrypted key.
    bool m_passphraseAsked = false;
};

} // namespace ZorAgent
