/*
 * Lets the client edit the engine's context menu by way of a model, then rebuilds the menu from
 * what the model holds. Engine items are known to the model by number alone and go back unchanged,
 * while other entries become new items whose activation is reported to the client. What such a
 * report needs travels in a heap object owned by the signal connection, since the menu is used
 * after the building function has returned.
 */
#include "platform/cef/webkit/ContextMenu.h"

#include <map>

#include "platform/cef/webkit/GObjectPtr.h"

namespace {

// What an activated client item needs; freed with its action.
struct Command {
    CefRefPtr<CefBrowser> browser;
    CefRefPtr<CefClient> client;
    CefRefPtr<CefContextMenuParams> params;
    int id = 0;
};

// The handler is asked for anew on activation, and a client that no longer gives one is left
// alone.
void runCommand(GSimpleAction*, GVariant*, gpointer data) {
    auto* command = static_cast<Command*>(data);
    if (auto handler = command->client->GetContextMenuHandler())
        handler->OnContextMenuCommand(command->browser, command->browser->GetMainFrame(), command->params, command->id,
                                      0);
}

void freeCommand(gpointer data, GClosure*) { delete static_cast<Command*>(data); }

// The label as the user reads it, for comparison only: "&Inspect Element" gives "Inspect Element",
// "A && B" gives "A & B".
std::string plainLabel(const std::string& label) {
    std::string plain;
    for (size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '&' && i + 1 < label.size() && label[i + 1] != '&') continue;
        if (label[i] == '&') ++i;
        plain += label[i];
    }
    return plain;
}

}  // namespace

// GTK marks the accelerator with "_", so a literal one is doubled: "&Cut && a_b" becomes "_Cut &
// a__b".
std::string CefMnemonicLabel(const std::string& label) {
    std::string text;
    for (size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '&') {
            if (i + 1 < label.size() && label[i + 1] == '&') {
                text += '&';
                ++i;
            } else {
                text += '_';
            }
        } else if (label[i] == '_') {
            text += "__";
        } else {
            text += label[i];
        }
    }
    return text;
}

gboolean CefRunContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event, CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefClient> client) {
    auto handler = client->GetContextMenuHandler();
    // FALSE without touching the menu leaves the engine's own one to open.
    if (!handler) return FALSE;
    gdouble x = 0, y = 0;
    if (event) gdk_event_get_coords(event, &x, &y);
    CefRefPtr<CefContextMenuParams> params = CefContextMenuParams::Create(static_cast<int>(x), static_cast<int>(y));

    // The engine's items, by the id the model knows them by.
    CefRefPtr<CefMenuModel> model = CefMenuModel::Create();
    std::map<int, GObjectPtr<WebKitContextMenuItem>> engineItems;
    int nextId = 1;
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        const int id = nextId++;
        // The extra reference keeps the item alive when the menu is emptied below.
        engineItems[id] = GObjectPtr<WebKitContextMenuItem>::retain(item);
        model->AddItem(id, "");
    }
    handler->OnBeforeContextMenu(browser, browser->GetMainFrame(), params, model);
    const auto items = model->Items();
    if (items.empty()) return TRUE;

    webkit_context_menu_remove_all(menu);
    for (const auto& entry : items) {
        // With three engine items, a client that removes 2 and adds MENU_ID_USER_FIRST gets items
        // 1 and 3 back, then a new one. An id below that bound that no engine item has is also
        // treated as the client's.
        if (auto it = engineItems.find(entry.commandId);
            it != engineItems.end() && entry.commandId < MENU_ID_USER_FIRST) {
            webkit_context_menu_append(menu, it->second.get());
            continue;
        }
        const std::string label = CefMnemonicLabel(entry.label);
        // Belongs to the signal connection once connected, which frees it through freeCommand;
        // without an action it is deleted here.
        auto* command = new Command{browser, client, params, entry.commandId};
        WebKitContextMenuItem* item = nullptr;
        GAction* action = nullptr;
        GObjectPtr<GSimpleAction> own;
        if (plainLabel(entry.label) == "Inspect Element") {
            // The engine inspects at the click point only through its own action.
            webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
            item = webkit_context_menu_item_new_from_stock_action_with_label(WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
                                                                             label.c_str());
            // The stock item's action also gets runCommand, so the client hears of this command
            // too.
            action = webkit_context_menu_item_get_gaction(item);
        } else {
            const std::string name = "cef-command-" + std::to_string(entry.commandId);
            // Holds the creating reference until this pass ends, by which time the item is built
            // and the handler connected.
            own = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(name.c_str(), nullptr));
            action = G_ACTION(own.get());
            item = webkit_context_menu_item_new_from_gaction(action, label.c_str(), nullptr);
        }
        if (action)
            g_signal_connect_data(action, "activate", G_CALLBACK(runCommand), command, freeCommand, GConnectFlags(0));
        else
            delete command;
        webkit_context_menu_append(menu, item);
    }
    return FALSE;
}
