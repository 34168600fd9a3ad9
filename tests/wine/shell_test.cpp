// The WebView2 shell's own texts and choices, which hold without a web view runtime.
#include <gtest/gtest.h>

#include "shell/webview2/wide.hpp"
#include "shell/webview2/win32_dialogs.hpp"

using namespace lunvar;

TEST(MissingRuntimeDialog, SaysWhatIsMissingWhereToGetItAndWhyItMayStillBeMissing) {
    const std::string text = shell::narrow(shell::missing_runtime_text());
    EXPECT_TRUE(text.starts_with("Could not find the WebView2 Runtime.")) << text;
    // The search takes in the closing quote and bracket, so an address with anything added after
    // the final slash fails too.
    EXPECT_NE(text.find("<a href=\"https://developer.microsoft.com/microsoft-edge/webview2/\">"), std::string::npos);
    EXPECT_TRUE(
        text.ends_with("You may have it installed on another user account, but it is not available for this one."));
}

// Labels are what the user reads, in Portuguese for the presets, while answers keep fixed English
// words: "YesNo" gives "Sim" with answer "Yes". Custom labels serve as their own answers, so
// "Fechar" answers "Fechar".
TEST(MessageDialog, ButtonsFollowThePresetOrTheCustomLabels) {
    struct Case {
        Json buttons;
        std::vector<std::pair<std::string, std::string>> expected;  // label, answer
    };
    // Null and an object without a custom key both fall back to a single OK button.
    const Case cases[] = {
        {nullptr, {{"OK", "Ok"}}},
        {"YesNo", {{"Sim", "Yes"}, {"N\xC3\xA3o", "No"}}},
        {"OkCancel", {{"OK", "Ok"}, {"Cancelar", "Cancel"}}},
        {"YesNoCancel", {{"Sim", "Yes"}, {"N\xC3\xA3o", "No"}, {"Cancelar", "Cancel"}}},
        {Json{{"OkCancelCustom", Json::array({"Fechar", "Voltar"})}}, {{"Fechar", "Fechar"}, {"Voltar", "Voltar"}}},
        {Json::object(), {{"OK", "Ok"}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& b : shell::dialog_buttons(c.buttons)) got.emplace_back(b.label, b.answer);
        // Vectors compare element by element, so button order counts as well as content; the
        // dumped JSON tells which case failed.
        EXPECT_EQ(got, c.expected) << c.buttons.dump();
    }
}
