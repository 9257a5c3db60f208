#include "permission_prompt.hpp"

#include <cstdint>
#include <vector>

#include "shell/permission_prompt.hpp"
#include "text.hpp"

namespace shell::win {
namespace {

constexpr WORD text_id = 100;
// Not IDOK: the dialog manager sends IDOK for Enter whatever the default button, and only a
// press of the allow button itself may allow.
constexpr WORD allow_id = 101;
constexpr WORD button_class = 0x0080;
constexpr WORD static_class = 0x0082;

// A dialog template in memory (DLGTEMPLATE and its items), so that no resource file is needed.
class Template {
  public:
    void add_words(std::initializer_list<WORD> words) { data_.insert(data_.end(), words); }
    void add_dword(DWORD value) { add_words({LOWORD(value), HIWORD(value)}); }
    void add_text(const std::wstring& text) {
        for (wchar_t c : text)
            data_.push_back(static_cast<WORD>(c));
        data_.push_back(0);
    }
    void align() {
        if (data_.size() % 2 != 0)
            data_.push_back(0);
    }
    void add_item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD type,
                  const std::wstring& text) {
        align();
        add_dword(style | WS_CHILD | WS_VISIBLE);
        add_dword(0);
        add_words({static_cast<WORD>(x), static_cast<WORD>(y), static_cast<WORD>(cx),
                   static_cast<WORD>(cy), id, 0xFFFF, type});
        add_text(text);
        add_words({0});
    }
    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(data_.data()); }

  private:
    std::vector<WORD> data_;
};

std::wstring mnemonic(std::string_view label, std::size_t at) {
    return to_utf16(label.substr(0, at)) + L"&" + to_utf16(label.substr(at));
}

INT_PTR CALLBACK dialog_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_INITDIALOG: {
            auto* state = reinterpret_cast<std::pair<const std::wstring*, HWND*>*>(lparam);
            SetDlgItemTextW(dialog, text_id, state->first->c_str());
            *state->second = dialog;
            SetForegroundWindow(dialog);
            SendMessageW(dialog, DM_SETDEFID, IDCANCEL, 0);
            // Refusing is the default: Enter never allows by accident.
            SetFocus(GetDlgItem(dialog, IDCANCEL));
            return FALSE;
        }
        case WM_COMMAND:
            if (LOWORD(wparam) == allow_id && HIWORD(wparam) == BN_CLICKED) {
                EndDialog(dialog, allow_id);
                return TRUE;
            }
            if (LOWORD(wparam) == IDCANCEL || LOWORD(wparam) == IDOK) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

bool ask_permission(HWND owner, const std::string& text, HWND* dialog) {
    Template form;
    // Dialog units; the font is the system's message font.
    // Shown at once: the dialog manager would otherwise wait for an idle moment of the loop,
    // which a page busy with its meeting may not leave.
    form.add_dword(WS_VISIBLE | WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER |
                   DS_SETFONT | DS_SHELLFONT);
    form.add_dword(0);
    form.add_words({3, 0, 0, 250, 72});
    form.add_words({0, 0});  // no menu, the standard class
    form.add_text(permission_prompt_title);
    form.add_words({9});
    form.add_text(L"MS Shell Dlg");
    form.add_item(SS_LEFT, 8, 8, 234, 34, text_id, static_class, L"");
    // Alt+R allows, Alt+E or Esc refuses.
    form.add_item(BS_PUSHBUTTON | WS_TABSTOP, 86, 50, 76, 14, allow_id, button_class,
                  mnemonic(prompt_allow_text, 0));
    form.add_item(BS_DEFPUSHBUTTON | WS_TABSTOP, 166, 50, 76, 14, IDCANCEL, button_class,
                  mnemonic(prompt_deny_text, 4));
    const std::wstring wide = to_utf16(text);
    std::pair<const std::wstring*, HWND*> state{&wide, dialog};
    const INT_PTR answer =
        DialogBoxIndirectParamW(GetModuleHandleW(nullptr), form.get(), owner, dialog_procedure,
                                reinterpret_cast<LPARAM>(&state));
    *dialog = nullptr;
    return answer == allow_id;
}

void close_permission_prompt(HWND dialog) {
    if (dialog && IsWindow(dialog))
        EndDialog(dialog, IDCANCEL);
}

}  // namespace shell::win
