/*
 * Implements a text control whose value follows a mask. SetMask turns each mask letter into a
 * wxMaskData slot that is either an input position, which accepts one class of character and holds
 * the prompt until filled, or a fixed literal. The slots, not the native text, hold the state:
 * every edit handler changes the slots, then Redisplay rewrites the whole text from them and
 * places the caret. Slots tagged with a date part let the control read and write a date or time.
 * Validate runs on focus loss, or from GetDateTime after a change; it parses those digits into
 * m_value and normalises them. Without a mask, each handler defers to the plain text control.
 */
#include "config/MaskedTextCtrl.h"

#include <algorithm>
#include <cwctype>

#include <wx/utils.h>

namespace ZorAgent {

namespace {

// DatePart values index the arrays sized by this count; numbers in SetDateTime lists the parts in
// the enum's order, starting with dpNone's unused slot.
constexpr int PART_COUNT = wxMaskData::dpSecond + 1;
constexpr long MAX_DAY = 31;
constexpr long MAX_MONTH = 12;
constexpr long MAX_HOUR = 23;
constexpr long MAX_MINUTE = 59;
// Typed years of at most two digits and below this value are placed in the current millennium by
// ValidateDate.
constexpr long SHORT_YEAR_LIMIT = 100;
constexpr int MILLENNIUM = 1000;
constexpr wchar_t BACKSPACE = 8;
constexpr wchar_t FIRST_PRINTABLE = 32;

// Maps date and time letters to their DatePart (n is minute, m is month); y is handled by SetMask
// itself.
bool IsDatePartLetter(wchar_t letter, wxMaskData::DatePart& part)
{
    switch (letter) {
    case L'd': part = wxMaskData::dpDay; return true;
    case L'm': part = wxMaskData::dpMonth; return true;
    case L'h': part = wxMaskData::dpHour; return true;
    case L'n': part = wxMaskData::dpMinute; return true;
    case L's': part = wxMaskData::dpSecond; return true;
    default: return false;
    }
}

int DigitValue(wchar_t character)
{
    // The offset from '0', which is the digit's value for the ASCII digits that digit slots
    // accept.
    return static_cast<int>(character - L'0');
}

} // namespace

wxIMPLEMENT_DYNAMIC_CLASS(wxMaskData, wxObject);
wxIMPLEMENT_DYNAMIC_CLASS(wxMaskedTextCtrl, wxTextCtrl);

// Returns the character to store, case-folded for the upper- and lower-case kinds, or 0 to refuse
// it; separator and literal kinds refuse everything.
wchar_t wxMaskData::Accepted(wchar_t character) const
{
    const wint_t code = static_cast<wint_t>(character);
    switch (m_kind) {
    case mkDigit: return std::iswdigit(code) ? character : 0;
    case mkAlphaNumeric: return std::iswalnum(code) ? character : 0;
    case mkLetter: return std::iswalpha(code) ? character : 0;
    case mkUpperCaseLetter: return std::iswalpha(code) ? static_cast<wchar_t>(std::towupper(code)) : 0;
    case mkLowerCaseLetter: return std::iswalpha(code) ? static_cast<wchar_t>(std::towlower(code)) : 0;
    case mkPrintable: return std::iswprint(code) ? character : 0;
    default: return 0;
    }
}

wxBEGIN_EVENT_TABLE(wxMaskedTextCtrl, wxTextCtrl)
    EVT_KEY_DOWN(wxMaskedTextCtrl::OnKeyDown)
    EVT_CHAR(wxMaskedTextCtrl::OnChar)
    EVT_SET_FOCUS(wxMaskedTextCtrl::OnSetFocus)
    EVT_KILL_FOCUS(wxMaskedTextCtrl::OnKillFocus)
    EVT_LEFT_DOWN(wxMaskedTextCtrl::OnLeftDown)
wxEND_EVENT_TABLE()

wxMaskedTextCtrl::wxMaskedTextCtrl(wxWindow* parent, wxWindowID id, const wxString& mask, const wxString& text,
                                   const wxPoint& position, const wxSize& size)
    : wxTextCtrl(parent, id, text, position, size, 0)
{
    // Builds the slots and, when there are any, shows the mask with prompts in every input
    // position.
    SetMask(mask);
}

void wxMaskedTextCtrl::SetMask(const wxString& mask)
{
    const std::wstring letters = mask.ToStdWstring();
    for (size_t index = 0; index < letters.size(); ++index) {
        const wchar_t letter = letters[index];
        const wchar_t previous = index > 0 ? letters[index - 1] : 0;
        const wchar_t next = index + 1 < letters.size() ? letters[index + 1] : 0;
        wxMaskData::DatePart part = wxMaskData::dpNone;
        switch (letter) {
        // Input slots start out holding the prompt, so unfilled positions show it.
        case L'#': m_mask.emplace_back(wxMaskData::mkDigit, wxMaskData::dpNone, m_prompt); break;
        case L'&': m_mask.emplace_back(wxMaskData::mkPrintable, wxMaskData::dpNone, m_prompt); break;
        case L'A': m_mask.emplace_back(wxMaskData::mkAlphaNumeric, wxMaskData::dpNone, m_prompt); break;
        case L'?': m_mask.emplace_back(wxMaskData::mkLetter, wxMaskData::dpNone, m_prompt); break;
        case L'>': m_mask.emplace_back(wxMaskData::mkUpperCaseLetter, wxMaskData::dpNone, m_prompt); break;
        case L'<': m_mask.emplace_back(wxMaskData::mkLowerCaseLetter, wxMaskData::dpNone, m_prompt); break;
        case L'.':
            // Separator letters become literals that show the control's own separator characters,
            // not the mask letter itself.
            m_mask.emplace_back(wxMaskData::mkDecimalSeparator, wxMaskData::dpNone, m_decimalSeparator);
            break;
        case L',':
            m_mask.emplace_back(wxMaskData::mkThousandsSeparator, wxMaskData::dpNone, m_thousandsSeparator);
            break;
        case L':': m_mask.emplace_back(wxMaskData::mkTimeSeparator, wxMaskData::dpNone, m_timeSeparator); break;
        case L'/': m_mask.emplace_back(wxMaskData::mkDateSeparator, wxMaskData::dpNone, m_dateSeparator); break;
        case L'\\':
            // At the very end the escape shows nothing.
            m_mask.emplace_back(next ? wxMaskData::mkEscapedLiteral : wxMaskData::mkLiteral, wxMaskData::dpNone,
                                next);
            // Skips the escaped letter so it is not read as a mask letter; the mask \# gives one
            // literal #.
            ++index;
            break;
        case L'y':
            // A lone y stays a literal y; any run of two or more gives that many year digits, so
            // yyyy gives four year slots.
            if (previous == letter || next == letter)
                m_mask.emplace_back(wxMaskData::mkDigit, wxMaskData::dpYear, m_prompt);
            else
                m_mask.emplace_back(wxMaskData::mkLiteral, wxMaskData::dpNone, letter);
            break;
        // So dd gives two day digits and a lone d stays a literal d; in ddd, the middle d is a
        // literal between two single day digits.
        default:
            // A date letter is a digit only when exactly one neighbour is the
            // same letter.
            if (IsDatePartLetter(letter, part) && ((previous == letter) != (next == letter)))
                m_mask.emplace_back(wxMaskData::mkDigit, part, m_prompt);
            else
                m_mask.emplace_back(wxMaskData::mkLiteral, wxMaskData::dpNone, letter);
            break;
        }
    }
    // No native length limit: the toolkit would refuse a character typed
    // into the full field before this control sees it, and every change of
    // the text goes through the handlers below, which keep it at the mask's
    // length.
    if (HasMask())
        Redisplay(0);
}

bool wxMaskedTextCtrl::IsInputAt(long position) const
{
    return position >= 0 && position < Size() && m_mask[static_cast<size_t>(position)].IsInput();
}

wxString wxMaskedTextCtrl::ComposedText() const
{
    // Slots holding 0, such as an escape at the very end of the mask, add nothing to the text.
    wxString text;
    for (const wxMaskData& data : m_mask) {
        if (data.m_character != 0)
            text += data.m_character;
    }
    return text;
}

wxString wxMaskedTextCtrl::GetInputData() const
{
    // Unfilled slots contribute the prompt, so the result has one character per input slot.
    wxString input;
    for (const wxMaskData& data : m_mask) {
        if (data.IsInput())
            input += data.m_character;
    }
    return input;
}

// Spreads the text over the input slots in order. Each slot takes the next character its kind
// accepts; each refused character is skipped and makes the result false. A prompt is always
// accepted and leaves the slot empty. Slots reached after the text is used up get the prompt, and
// text left over after the last slot is dropped. For example, with mask ## and text 1x2, the first
// slot gets 1, x is refused, and the second slot gets 2.
bool wxMaskedTextCtrl::SetInputData(const wxString& text, bool keepPrompts)
{
    // Marks the date value stale, so the next Validate reparses instead of returning its cached
    // result.
    m_modified = true;
    std::wstring rest = text.ToStdWstring();
    if (!keepPrompts)
        rest.erase(std::remove(rest.begin(), rest.end(), m_prompt), rest.end());
    bool result = true;
    size_t next = 0;
    for (wxMaskData& data : m_mask) {
        if (!data.IsInput())
            continue;
        if (next >= rest.size()) {
            data.m_character = m_prompt;
            continue;
        }
        while (next < rest.size()) {
            const wchar_t character = rest[next++];
            const wchar_t accepted = character == m_prompt ? m_prompt : data.Accepted(character);
            if (accepted) {
                data.m_character = accepted;
                break;
            }
            result = false;
        }
    }
    Redisplay(0);
    return result;
}

// Returns the position on success or -1 when the slot refuses the character. A non-input position
// comes back unchanged and nothing is written.
long wxMaskedTextCtrl::SetCharAt(long position, wchar_t character)
{
    if (position < 0)
        return position;
    m_modified = true;
    if (!IsInputAt(position))
        return position;
    wxMaskData& data = m_mask[static_cast<size_t>(position)];
    const wchar_t accepted = character == m_prompt ? m_prompt : data.Accepted(character);
    if (!accepted)
        return -1;
    data.m_character = accepted;
    return position;
}

// Inserts by rebuilding the input data with the character spliced in at the target's input index,
// so later inputs move one slot right and the last one falls off. For mask ##-## holding 12-34,
// inserting 9 at position 1 gives 19-23. If any character is refused in its new slot, the old data
// is restored and -1 is returned.
long wxMaskedTextCtrl::InsertCharAt(long position, wchar_t character)
{
    const long target = NextInputPos(position);
    // No input slot at or after the position.
    if (target >= Size())
        return -1;
    const wxString old = GetInputData();
    const size_t index = static_cast<size_t>(CountInputs(0, target));
    if (!SetInputData(old.Left(index) + character + old.Mid(index), true)) {
        SetInputData(old, true);
        return -1;
    }
    return target;
}

// Keeps the input characters outside [from, to) and refills the slots from the start, so later
// inputs shift left and prompts fill the end. Returns the number of input slots in the range,
// which is 0 when it held only literals. For 12-34 and the range [1, 4), the 2 and the 3 go,
// leaving 14- followed by two prompts.
int wxMaskedTextCtrl::DeleteRange(long from, long to)
{
    m_modified = true;
    wxString kept;
    for (long position = 0; position < Size(); ++position) {
        if (IsInputAt(position) && (position < from || position >= to))
            kept += m_mask[static_cast<size_t>(position)].m_character;
    }
    const int removed = CountInputs(from, to);
    SetInputData(kept, true);
    return removed;
}

int wxMaskedTextCtrl::CountInputs(long from, long to) const
{
    int count = 0;
    // The range is clamped to the mask, so out-of-range bounds count only the slots that exist.
    for (long position = std::max(from, 0L); position < std::min(to, Size()); ++position)
        count += IsInputAt(position) ? 1 : 0;
    return count;
}

// Each run of literal positions is dropped where the text holds it at the
// run's place, counted after the runs dropped before.
wxString wxMaskedTextCtrl::StripLiterals(const wxString& text) const
{
    // For mask ##-## and text 12-34, the run "-" sits at place 2, matches, and is dropped, leaving
    // 1234.
    wxString rest(text);
    size_t removed = 0;
    for (size_t start = 0; start < m_mask.size();) {
        if (m_mask[start].IsInput()) {
            ++start;
            continue;
        }
        wxString run;
        size_t end = start;
        for (; end < m_mask.size() && !m_mask[end].IsInput(); ++end)
            run += m_mask[end].m_character;
        const size_t place = start - removed;
        // Stops once the text is too short to reach the run's place.
        if (place >= rest.length())
            break;
        if (rest.Mid(place, run.length()) == run) {
            rest.erase(place, run.length());
            removed += run.length();
        }
        start = end;
    }
    return rest;
}

void wxMaskedTextCtrl::Redisplay(long position)
{
    // ChangeValue rewrites the text without sending a text-change event. A negative position keeps
    // the caret where it was; any other position moves it to the first input at or after that
    // position.
    const long caret = GetInsertionPoint();
    ChangeValue(ComposedText());
    if (position >= 0)
        MoveToInput(position);
    else
        SetSelection(caret, caret);
}

void wxMaskedTextCtrl::MoveToInput(long position)
{
    const long target = NextInputPos(position);
    // Past the last input, the caret goes to the end of the text.
    const long caret = target < Size() ? target : GetLastPosition();
    SetSelection(caret, caret);
}

// The first input position at or after the position; Size() when none.
long wxMaskedTextCtrl::NextInputPos(long position) const
{
    for (long index = std::max(position, 0L); index < Size(); ++index) {
        if (IsInputAt(index))
            return index;
    }
    return Size();
}

// Called with caret - 1 by the left arrow. An input at that position is returned as it is;
// otherwise the result is the place just after the previous input, or, with no input before, the
// first input after. In ##-## with the caret at 3, position 2 is the literal and the previous
// input is at 1, so the caret lands at 2.
long wxMaskedTextCtrl::PrevInputPos(long position) const
{
    if (IsInputAt(position))
        return position;
    const long before = InputBefore(position);
    return before >= 0 ? before + 1 : NextInputPos(position);
}

long wxMaskedTextCtrl::InputBefore(long position) const
{
    // Searches strictly before the position, starting no later than the last slot.
    for (long index = std::min(position, Size()) - 1; index >= 0; --index) {
        if (IsInputAt(index))
            return index;
    }
    return -1;
}

// True also for a mask with no input slots.
bool wxMaskedTextCtrl::IsInputEmpty() const
{
    for (const wxMaskData& data : m_mask) {
        if (data.IsInput() && data.m_character != m_prompt)
            return false;
    }
    return true;
}

void wxMaskedTextCtrl::SetValue(const wxString& text)
{
    if (!HasMask()) {
        wxTextCtrl::SetValue(text);
        return;
    }
    // Literals at their places are stripped first, so a value written the way the control displays
    // it fills only the input slots.
    SetInputData(StripLiterals(text), true);
}

void wxMaskedTextCtrl::Clear()
{
    if (!HasMask()) {
        wxTextCtrl::Clear();
        return;
    }
    long from = 0;
    long to = 0;
    GetSelection(&from, &to);
    // With a mask, only the selected inputs are removed; with no selection, nothing changes.
    if (from == to)
        return;
    DeleteRange(from, to);
    Redisplay(from);
}

void wxMaskedTextCtrl::OnInvalidChar()
{
    wxBell();
}

void wxMaskedTextCtrl::SetDateTime(const wxDateTime& value)
{
    const wxDateTime::Tm time = value.GetTm();
    // Tm's month counts from zero, hence the + 1.
    const long numbers[PART_COUNT] = {0, time.mday, time.mon + 1, time.year, time.hour, time.min, time.sec};
    for (size_t index = 0; index < m_mask.size();) {
        const wxMaskData::DatePart part = m_mask[index].m_part;
        if (m_mask[index].m_kind != wxMaskData::mkDigit || part == wxMaskData::dpNone) {
            ++index;
            continue;
        }
        wxString digits;
        size_t count = 1;
        if (part == wxMaskData::dpYear) {
            while (index + count < m_mask.size() && m_mask[index + count].m_part == part)
                ++count;
            // A year run takes the rightmost digits of the year padded to four digits, so a
            // two-slot run gets the last two digits.
            digits = wxString::Format(wxS("%04ld"), numbers[part]).Right(count);
        } else if (index + 1 < m_mask.size() && m_mask[index + 1].m_part == part) {
            count = 2;
            // A paired part gets two zero-padded digits, for example minute 7 as 07.
            digits = wxString::Format(wxS("%02ld"), numbers[part]);
        } else {
            // A single slot holds only the last digit, so minute 47 shows as 7.
            digits = wxString::Format(wxS("%ld"), numbers[part] % 10);
        }
        for (size_t digit = 0; digit < count && digit < digits.length(); ++digit)
            SetCharAt(static_cast<long>(index + digit), static_cast<wchar_t>(digits[digit].GetValue()));
        index += count;
    }
    Redisplay(-1);
}

wxDateTime wxMaskedTextCtrl::GetDateTime()
{
    // Reparses only when the text changed since the last Validate; otherwise returns the cached
    // value, which is wxInvalidDateTime if that run failed.
    if (m_modified)
        Validate();
    return m_value;
}

// Collects the typed digits of each part into numbers. present marks every part the mask has slots
// for, digits counts all typed date and time digits, and yearDigits counts the typed year digits.
// Prompt slots add nothing, so year slots holding 2, a prompt, 2 and a prompt read as 22 from two
// digits.
void wxMaskedTextCtrl::ReadParts(long numbers[], int& yearDigits, int& digits, bool present[]) const
{
    for (size_t index = 0; index < m_mask.size();) {
        const wxMaskData& data = m_mask[index];
        const wxMaskData::DatePart part = data.m_part;
        if (data.m_kind != wxMaskData::mkDigit || part == wxMaskData::dpNone) {
            ++index;
            continue;
        }
        present[part] = true;
        if (data.m_character == m_prompt) {
            ++index;
            continue;
        }
        ++digits;
        const int digit = DigitValue(data.m_character);
        if (part == wxMaskData::dpYear) {
            numbers[part] = numbers[part] * 10 + digit;
            ++yearDigits;
            ++index;
            continue;
        }
        // A day holding 5 and then a prompt reads as 50, which ValidateDate rejects; a prompt and
        // then 5 reads as 5.
        if (index + 1 < m_mask.size() && m_mask[index + 1].m_part == part) {
            // A pair: the second digit counts 0 while it holds the prompt.
            const wchar_t second = m_mask[index + 1].m_character;
            const bool typed = second != m_prompt;
            digits += typed ? 1 : 0;
            numbers[part] = numbers[part] * 100 + digit * 10 + (typed ? DigitValue(second) : 0);
            index += 2;
            continue;
        }
        numbers[part] = numbers[part] * 10 + digit;
        ++index;
    }
}

// The value's rightmost digits into the part's positions, left to right.
void wxMaskedTextCtrl::WritePart(wxMaskData::DatePart part, long value)
{
    long width = 0;
    for (const wxMaskData& data : m_mask)
        width += data.m_part == part ? 1 : 0;
    // Padded to at least two digits and then cut to the slot count, so a single month slot gets 7
    // from 07; a part with no slots writes nothing.
    const wxString digits = wxString::Format(wxS("%0*ld"), static_cast<int>(std::max(width, 2L)), value)
                                .Right(static_cast<size_t>(width));
    size_t next = 0;
    for (wxMaskData& data : m_mask) {
        if (data.m_part == part && next < digits.length())
            data.m_character = static_cast<wchar_t>(digits[next++].GetValue());
    }
}

// A typed zero day or month, a day over 31, or a month over 12 is rejected before missing parts
// get their defaults.
bool wxMaskedTextCtrl::ValidateDate(long numbers[], const bool present[], int yearDigits)
{
    if ((present[wxMaskData::dpDay] && numbers[wxMaskData::dpDay] == 0) ||
        (present[wxMaskData::dpMonth] && numbers[wxMaskData::dpMonth] == 0) ||
        numbers[wxMaskData::dpDay] > MAX_DAY || numbers[wxMaskData::dpMonth] > MAX_MONTH)
        return false;
    const int currentYear = wxDateTime::GetCurrentYear();
    long& year = numbers[wxMaskData::dpYear];
    if (!present[wxMaskData::dpYear]) {
        // With no year slots, the year is the current year.
        year = currentYear;
    } else if (yearDigits <= 2 && year < SHORT_YEAR_LIMIT) {
        // No typed year digit gives the current year. One or two typed digits below 100 are added
        // to the current year's thousands, so 7 becomes 2007 when that part is 2000. The result is
        // written back into the year slots.
        year = yearDigits == 0 ? currentYear : currentYear / MILLENNIUM * MILLENNIUM + year;
        WritePart(wxMaskData::dpYear, year);
    }
    // A mask without day or month positions means the first.
    long& month = numbers[wxMaskData::dpMonth];
    long& day = numbers[wxMaskData::dpDay];
    month = present[wxMaskData::dpMonth] ? month : 1;
    day = present[wxMaskData::dpDay] ? day : 1;
    WritePart(wxMaskData::dpMonth, month);
    WritePart(wxMaskData::dpDay, day);
    const auto monthOfYear = static_cast<wxDateTime::Month>(month - 1);
    // The day is checked against the real length of its month in that year, so 31 in April fails,
    // and so does a typed year of 0000.
    if (year < 1 || day > wxDateTime::GetNumberOfDays(monthOfYear, static_cast<int>(year)))
        return false;
    m_value = wxDateTime(static_cast<wxDateTime::wxDateTime_t>(day), monthOfYear, static_cast<int>(year));
    return true;
}

// Missing parts count as 0, because numbers starts zeroed; seconds share the 59 limit with
// minutes.
bool wxMaskedTextCtrl::ValidateTime(const long numbers[], const bool present[])
{
    const long hour = numbers[wxMaskData::dpHour];
    const long minute = numbers[wxMaskData::dpMinute];
    const long second = numbers[wxMaskData::dpSecond];
    if (hour > MAX_HOUR || minute > MAX_MINUTE || second > MAX_MINUTE)
        return false;
    for (int part = wxMaskData::dpHour; part <= wxMaskData::dpSecond; ++part) {
        if (present[part])
            WritePart(static_cast<wxMaskData::DatePart>(part), numbers[part]);
    }
    // m_value becomes today at the given time, replacing any date ValidateDate has just set.
    m_value = wxDateTime::Today();
    m_value.SetHour(static_cast<wxDateTime::wxDateTime_t>(hour));
    m_value.SetMinute(static_cast<wxDateTime::wxDateTime_t>(minute));
    m_value.SetSecond(static_cast<wxDateTime::wxDateTime_t>(second));
    return true;
}

bool wxMaskedTextCtrl::Validate()
{
    if (!HasMask())
        return wxTextCtrl::Validate();
    // Returns the cached result when nothing has changed since the last run.
    if (!m_modified)
        return m_lastResult;
    m_value = wxInvalidDateTime;
    m_modified = false;
    long numbers[PART_COUNT] = {};
    bool present[PART_COUNT] = {};
    int yearDigits = 0;
    int digits = 0;
    ReadParts(numbers, yearDigits, digits, present);
    bool result = true;
    // With no typed date or time digit, the field counts as valid and m_value stays invalid, so an
    // empty field passes.
    if (digits > 0) {
        const bool hasDate = present[wxMaskData::dpDay] || present[wxMaskData::dpMonth] || present[wxMaskData::dpYear];
        const bool hasTime =
            present[wxMaskData::dpHour] || present[wxMaskData::dpMinute] || present[wxMaskData::dpSecond];
        result = (!hasDate || ValidateDate(numbers, present, yearDigits)) &&
                 (!hasTime || ValidateTime(numbers, present));
        // Reset on failure, because ValidateDate may have set m_value before ValidateTime failed.
        if (!result)
            m_value = wxInvalidDateTime;
    }
    // Shows the digits that WritePart normalised, keeping the caret where it was.
    Redisplay(-1);
    m_lastResult = result;
    return result;
}

// ---- Keys, focus and mouse ---------------------------------------------------

void wxMaskedTextCtrl::OnKeyDown(wxKeyEvent& event)
{
    if (!HasMask()) {
        event.Skip();
        return;
    }
    const long caret = GetInsertionPoint();
    // Only unshifted navigation keys are taken over; shifted ones and all other keys are skipped,
    // so the native control extends selections and character events still follow.
    const bool plain = !event.ShiftDown();
    switch (event.GetKeyCode()) {
    case WXK_DELETE:
    // Returning without Skip keeps the native control from deleting text itself.
    case WXK_NUMPAD_DELETE: DeleteForward(); return;
    case WXK_INSERT:
    // Toggles between shifting inserts and overwriting in TypeCharacter.
    case WXK_NUMPAD_INSERT: m_insertMode = !m_insertMode; return;
    case WXK_HOME:
        if (plain) {
            MoveToInput(0);
            return;
        }
        break;
    case WXK_LEFT:
    case WXK_UP:
        if (plain) {
            // Up acts as Left and Down acts as Right.
            const long target = PrevInputPos(caret - 1);
            SetSelection(target, target);
            return;
        }
        break;
    case WXK_RIGHT:
    case WXK_DOWN:
        if (plain) {
            MoveToInput(caret + 1);
            return;
        }
        break;
    default: break;
    }
    event.Skip();
}

// The selection, or the position at the caret; moved on past literals until
// it holds an input position.
void wxMaskedTextCtrl::DeleteForward()
{
    long from = 0;
    long to = 0;
    GetSelection(&from, &to);
    if (from == to)
        ++to;
    // With the caret at 2 in 12-34, the range [2, 3) holds only the literal, so the loop moves on
    // to [3, 4) and deletes the 3, giving 12-4 followed by a prompt. At the end of the text,
    // nothing is deleted.
    for (; to <= Size(); ++from, ++to) {
        if (CountInputs(from, to) > 0) {
            DeleteRange(from, to);
            Redisplay(from);
            return;
        }
    }
}

void wxMaskedTextCtrl::OnChar(wxKeyEvent& event)
{
    if (!HasMask()) {
        event.Skip();
        return;
    }
    const wxChar character = event.GetUnicodeKey();
    // Printable characters from space upward are typed into the mask and backspace edits it; other
    // keys, such as Tab or Enter, go on to default handling.
    if (character >= FIRST_PRINTABLE && std::iswprint(static_cast<wint_t>(character)))
        TypeCharacter(character);
    else if (character == BACKSPACE)
        Backspace();
    else
        event.Skip();
}

void wxMaskedTextCtrl::TypeCharacter(wchar_t character)
{
    long from = 0;
    long to = 0;
    GetSelection(&from, &to);
    long received = -1;
    // A selection is deleted first and the character inserted at its start, whatever the insert
    // mode. If the insert then fails, the deleted inputs stay deleted.
    if (from != to) {
        if (DeleteRange(from, to) == 0) {
            OnInvalidChar();
            MoveToInput(from);
            return;
        }
        received = InsertCharAt(from, character);
    } else if (IsInputAt(from)) {
        // Insert mode shifts the following inputs right; overwrite mode replaces only the slot
        // under the caret.
        received = m_insertMode ? InsertCharAt(from, character) : SetCharAt(from, character);
    } else {
        // A caret on a literal rings the bell and moves on to the next input, so the following
        // keystroke lands there.
        OnInvalidChar();
        MoveToInput(from);
        return;
    }
    if (received < 0) {
        OnInvalidChar();
        Redisplay(-1);
        // A refused character leaves the caret where it was.
        SetSelection(from, from);
        return;
    }
    // On success, the caret moves to the first input after the slot written.
    Redisplay(received + 1);
}

void wxMaskedTextCtrl::Backspace()
{
    long from = 0;
    long to = 0;
    GetSelection(&from, &to);
    // A selection holding inputs is deleted as a block; a selection of only literals acts like a
    // caret at its start.
    if (from != to && DeleteRange(from, to) > 0) {
        Redisplay(from);
        return;
    }
    const long before = InputBefore(from);
    if (before < 0) {
        // Only literals in the selection: the text stays as it was.
        if (from != to)
            Redisplay(from);
        return;
    }
    // Removes the input before the caret and shifts later inputs left; with the caret at 3 in
    // 12-34, the 2 goes and the text becomes 13-4 followed by a prompt.
    DeleteRange(before, before + 1);
    Redisplay(before);
}

void wxMaskedTextCtrl::OnSetFocus(wxFocusEvent& event)
{
    event.Skip();
    if (!HasMask())
        return;
    // The toolkit selects the whole text when the focus comes by the
    // keyboard, after this handler.
    CallAfter([this] {
        long from = 0;
        long to = 0;
        GetSelection(&from, &to);
        // Only a selection of the whole non-empty text is replaced by a caret at the first input;
        // any other selection stays as it is.
        if (from == 0 && to == GetLastPosition() && to > 0)
            MoveToInput(0);
    });
}

void wxMaskedTextCtrl::OnKillFocus(wxFocusEvent& event)
{
    // Leaving the field normalises the date digits and refreshes m_value; Skip lets the native
    // control handle the focus loss too.
    if (HasMask())
        Validate();
    event.Skip();
}

void wxMaskedTextCtrl::OnLeftDown(wxMouseEvent& event)
{
    // A click into an empty, unfocused field puts the caret at the first input instead of where
    // the mouse landed; the event is not skipped, so the native click does not move it again.
    if (HasMask() && FindFocus() != this && IsInputEmpty()) {
        SetFocus();
        MoveToInput(0);
        return;
    }
    event.Skip();
}

} // namespace ZorAgent
