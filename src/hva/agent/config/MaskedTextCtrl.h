// A single-line text control whose content follows a mask: literal
// characters that the caret passes over, and input positions that accept
// only certain characters and show a prompt while empty. Its digit positions
// may stand for the parts of a date or a time, which it reads back as a
// date-time and can show one.
#pragma once

#include <vector>

#include <wx/datetime.h>
#include <wx/textctrl.h>

namespace ZorAgent {

// One position of a mask.
class wxMaskData : public wxObject {
public:
    enum MaskKind {
        mkDecimalSeparator = 0,
        mkThousandsSeparator = 1,
        mkTimeSeparator = 2,
        mkDateSeparator = 3,
        mkDigit = 4,
        mkAlphaNumeric = 5,
        mkLetter = 6,
        mkUpperCaseLetter = 7,
        mkLowerCaseLetter = 8,
        mkPrintable = 9,
        mkEscapedLiteral = 10,
        mkLiteral = 11,
    };
    enum DatePart { dpNone = 0, dpDay, dpMonth, dpYear, dpHour, dpMinute, dpSecond };

    wxMaskData() = default;
    wxMaskData(MaskKind kind, DatePart part, wchar_t character) : m_kind(kind), m_part(part), m_character(character)
    {
    }

    bool IsInput() const { return m_kind >= mkDigit && m_kind <= mkPrintable; }
    // The character as the position stores it; 0 when it does not take it.
    wchar_t Accepted(wchar_t character) const;

    MaskKind m_kind = mkLiteral;
    DatePart m_part = dpNone;
    // Shown; 0 shows nothing.
    wchar_t m_character = 0;

private:
    wxDECLARE_DYNAMIC_CLASS(wxMaskData);
};

class wxMaskedTextCtrl : public wxTextCtrl {
public:
    static const wchar_t PROMPT = L'_';

    wxMaskedTextCtrl() = default;
    wxMaskedTextCtrl(wxWindow* parent, wxWindowID id, const wxString& mask, const wxString& text = wxEmptyString,
                     const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize);

    // Reads the input as a date or time; true also for an empty input,
    // whose value stays invalid.
    bool Validate() override;
    // The text's literals at their own places are dropped; the rest fills
    // the input positions.
    void SetValue(const wxString& text) override;
    // Empties the input positions of the selection.
    void Clear() override;
    // Rings the bell for a refused key.
    virtual void OnInvalidChar();

    // Shows the parts of the local date-time that the mask has.
    void SetDateTime(const wxDateTime& value);
    // The value of the input; invalid when it is empty or not valid.
    wxDateTime GetDateTime();
    bool IsInsertMode() const { return m_insertMode; }

private:
    void SetMask(const wxString& mask);
    bool HasMask() const { return !m_mask.empty(); }
    bool IsInputAt(long position) const;
    long Size() const { return static_cast<long>(m_mask.size()); }
    wxString ComposedText() const;
    wxString GetInputData() const;
    bool SetInputData(const wxString& text, bool keepPrompts);
    long SetCharAt(long position, wchar_t character);
    long InsertCharAt(long position, wchar_t character);
    int DeleteRange(long from, long to);
    int CountInputs(long from, long to) const;
    wxString StripLiterals(const wxString& text) const;
    void Redisplay(long position);
    void MoveToInput(long position);
    long NextInputPos(long position) const;
    long PrevInputPos(long position) const;
    // The nearest input position before the position; -1 when none.
    long InputBefore(long position) const;
    bool IsInputEmpty() const;
    // The number of a date part read as Validate reads it.
    void ReadParts(long numbers[], int& yearDigits, int& digits, bool present[]) const;
    void WritePart(wxMaskData::DatePart part, long value);
    bool ValidateDate(long numbers[], const bool present[], int yearDigits);
    bool ValidateTime(const long numbers[], const bool present[]);

    void OnKeyDown(wxKeyEvent& event);
    void OnChar(wxKeyEvent& event);
    void TypeCharacter(wchar_t character);
    void Backspace();
    void DeleteForward();
    void OnSetFocus(wxFocusEvent& event);
    void OnKillFocus(wxFocusEvent& event);
    void OnLeftDown(wxMouseEvent& event);

    std::vector<wxMaskData> m_mask;
    bool m_insertMode = true;
    wchar_t m_prompt = PROMPT;
    wchar_t m_decimalSeparator = L'.';
    wchar_t m_thousandsSeparator = L',';
    wchar_t m_timeSeparator = L':';
    wchar_t m_dateSeparator = L'/';
    bool m_modified = true;
    bool m_lastResult = false;
    wxDateTime m_value;

    wxDECLARE_DYNAMIC_CLASS(wxMaskedTextCtrl);
    wxDECLARE_EVENT_TABLE();
};

} // namespace ZorAgent
