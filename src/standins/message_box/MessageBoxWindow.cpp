// The message box program, which draws MessageBox's window when a display is
// there (platform/MessageBox.h):
//
//   hva_message_box <caption> <text>
//
// A modal dialog titled with the caption shows the text (CR LF or LF line
// breaks) and an OK button; the program ends when the dialog is closed, by
// its button or by the window manager. Once the dialog is on the screen it
// writes what its widgets show to standard output, so that the caller can
// tell the box is up and what it says:
//   caption: <the dialog's title>
//   text: <the label's text, each line break written as "\n">
// Exit status 0 once closed; nonzero for wrong arguments or no display.
#include <cstdio>
#include <string>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {

wxString WithLineFeeds(wxString text)
{
    text.Replace("\r\n", "\n");
    return text;
}

std::string OneLine(const wxString& text)
{
    wxString escaped = text;
    escaped.Replace("\\", "\\\\");
    escaped.Replace("\n", "\\n");
    return escaped.utf8_string();
}

class CMessageDialog : public wxDialog {
public:
    CMessageDialog(const wxString& caption, const wxString& text)
        : wxDialog(nullptr, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE)
    {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        m_text = new wxStaticText(this, wxID_ANY, WithLineFeeds(text));
        sizer->Add(m_text, 1, wxALL | wxEXPAND, 16);
        sizer->Add(CreateButtonSizer(wxOK), 0, wxALL | wxALIGN_RIGHT, 12);
        SetSizerAndFit(sizer);
        Centre();
        Bind(wxEVT_IDLE, &CMessageDialog::OnIdle, this);
    }

private:
    // Told once, when the loop first idles with the dialog on the screen:
    // the toolkit draws before it idles.
    void OnIdle(wxIdleEvent& event)
    {
        event.Skip();
        if (m_told || !IsShownOnScreen())
            return;
        m_told = true;
        std::printf("caption: %s\ntext: %s\n", GetTitle().utf8_string().c_str(), OneLine(m_text->GetLabelText()).c_str());
        std::fflush(stdout);
    }

    wxStaticText* m_text = nullptr;
    bool m_told = false;
};

// The texts as UTF-8 bytes, whatever the locale would make of them.
std::string g_caption;
std::string g_text;

class CMessageBoxApp : public wxApp {
public:
    int OnRun() override
    {
        CMessageDialog dialog(wxString::FromUTF8(g_caption), wxString::FromUTF8(g_text));
        dialog.ShowModal();
        return 0;
    }
};

} // namespace

wxIMPLEMENT_APP_NO_MAIN(CMessageBoxApp);

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: hva_message_box <caption> <text>\n");
        return 1;
    }
    g_caption = argv[1];
    g_text = argv[2];
    char* programOnly[] = {argv[0], nullptr};
    int programCount = 1;
    return wxEntry(programCount, programOnly);
}
