#include "context_menu.hpp"

#include <array>
#include <string_view>

#include "text.hpp"

namespace shell::win {
namespace {

// Kept by the engine's item name; anything else (opening, saving or sharing links, images and
// media, back/forward/reload, printing, the inspector, and entries a later engine adds) is
// dropped. None of the kept ones makes a request.
constexpr std::array<std::wstring_view, 13> kept_items{
    L"undo",
    L"redo",
    L"cut",
    L"copy",
    L"paste",
    L"pasteAndMatchStyle",
    L"selectAll",
    L"emoji",
    L"copyLinkLocation",
    L"copyImage",
    L"copyImageLocation",
    L"loop",
    L"showAllControls",
};

bool is_separator(ICoreWebView2ContextMenuItem* item) {
    COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind{};
    return SUCCEEDED(item->get_Kind(&kind)) &&
           kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR;
}

bool is_kept(ICoreWebView2ContextMenuItem* item) {
    CoTaskString name;
    if (FAILED(item->get_Name(name.put())))
        return false;
    const std::wstring_view text = name.get();
    for (const auto kept : kept_items) {
        if (text == kept)
            return true;
    }
    return false;
}

// Removes the dropped items, then separators left at either end or next to each other. Returns
// the number of items left.
UINT32 filter(ICoreWebView2ContextMenuItemCollection* items) {
    UINT32 count = 0;
    items->get_Count(&count);
    bool previous_was_separator = true;  // a separator at the start goes too
    for (UINT32 index = 0; index < count;) {
        ComPtr<ICoreWebView2ContextMenuItem> item;
        if (FAILED(items->GetValueAtIndex(index, item.put())) || !item) {
            items->RemoveValueAtIndex(index);
            --count;
            continue;
        }
        const bool separator = is_separator(item.get());
        if ((separator && previous_was_separator) || (!separator && !is_kept(item.get()))) {
            items->RemoveValueAtIndex(index);
            --count;
            continue;
        }
        previous_was_separator = separator;
        ++index;
    }
    ComPtr<ICoreWebView2ContextMenuItem> last;
    if (count > 0 && SUCCEEDED(items->GetValueAtIndex(count - 1, last.put())) && last &&
        is_separator(last.get())) {
        items->RemoveValueAtIndex(count - 1);
        --count;
    }
    return count;
}

}  // namespace

Result<void> limit_context_menu(ICoreWebView2* web_view, EventRegistrationToken* token) {
    auto view =
        ComPtr<ICoreWebView2>::retain(web_view).query<ICoreWebView2_11>(IID_ICoreWebView2_11);
    if (!view)
        return fail("the web engine cannot limit its context menu (ICoreWebView2_11 is missing)");
    auto handler = make_handler<ICoreWebView2ContextMenuRequestedEventHandler>(
        IID_ICoreWebView2ContextMenuRequestedEventHandler,
        [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
            ComPtr<ICoreWebView2ContextMenuItemCollection> items;
            if (FAILED(args->get_MenuItems(items.put())) || !items)
                return args->put_Handled(TRUE);
            // Handled with nothing left: no menu shows at all.
            if (filter(items.get()) == 0)
                args->put_Handled(TRUE);
            return S_OK;
        });
    const HRESULT added = view->add_ContextMenuRequested(handler.get(), token);
    if (FAILED(added))
        return fail(hresult_text("limiting the context menu", added));
    return {};
}

}  // namespace shell::win
