// The page's script dialogs (alert, confirm, prompt) as alerts of the window model,
// with the localised "OK" and "Cancel", shared by both web view engines' UI
// delegates. Each completion runs once, whatever answers first; a dialog that cannot
// be presented answers at once (alert: done, confirm: false, prompt: no text).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/AlertController.h"

namespace LMRScriptDialogs {

// Presents `alert` from the delegate's screen; false when nothing could present it.
using Present = std::function<bool(const std::shared_ptr<lumora::ui::AlertController>& alert)>;

// "OK".
void alert(const std::string& title, const std::string& message, std::function<void()> completion,
           const Present& present);
// "OK" gives true, "Cancel" false.
void confirm(const std::string& title, const std::string& message, std::function<void(bool)> completion,
             const Present& present);
// One text field preset with `defaultText`; "OK" gives its text, "Cancel" none.
void prompt(const std::string& title, const std::string& prompt, const std::string& defaultText,
            std::function<void(std::optional<std::string>)> completion, const Present& present);

// Presents `alert` from `from`; false when `from` is null or refuses.
bool presentFrom(const std::shared_ptr<lumora::ui::ViewController>& from,
                 const std::shared_ptr<lumora::ui::AlertController>& alert);

}  // namespace LMRScriptDialogs
