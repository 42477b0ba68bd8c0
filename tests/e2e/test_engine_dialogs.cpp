// The page's dialogs as alerts of the window model, answered by the test, and new
// window requests, in a real web view.
#include "test_engine_fixture.h"

namespace lumora::engine_test {
namespace {

// Dialog scripts go through run() because the script stays blocked until the test taps a button.
// The zero timeout lets the evaluation itself finish first, and the dialog opens in a later turn
// of the page.
class EngineDialogTest : public EngineTest {
 protected:
  // Starts `script` in the page without waiting for it (a dialog blocks it).
  void run(const std::string& script) { engine->evaluateJavaScript("setTimeout(function () {" + script + "}, 0)", {}); }
};

TEST_F(EngineDialogTest, DialogsAreAlertsAnsweredThroughTheWindowModel) {
  bundle.file("www/index.html", page("dialogs"));
  start();
  ASSERT_TRUE(loadAndWaitForTitle(fileURL("index.html"), "dialogs"));

  // The assignment runs only once alert() has returned, so seeing 'alerted' proves that the tap
  // let the script go on.
  run("alert('hello'); window.answer = 'alerted';");
  auto alert = waitForAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->alertTitle(), std::optional<std::string>("Engine Test"));
  EXPECT_EQ(alert->message(), std::optional<std::string>("hello"));
  ASSERT_EQ(alert->actions().size(), 1u);
  EXPECT_EQ(alert->actions()[0]->title(), "OK");
  ASSERT_TRUE(alert->tapActionTitled("OK"));
  ASSERT_TRUE(waitForScript("window.answer === 'alerted'"));

  struct Case {
    std::string script;
    std::string button;
    std::string fieldText;  // typed into the prompt's field when not empty
    std::string expected;   // JSON of window.answer
  };
  // The prompt rows cover the default text left alone ("ann"), the default replaced ("bob"), and
  // text typed but then cancelled, which must give null and not "bob".
  const Case cases[] = {
      {"window.answer = confirm('sure?')", "OK", "", "true"},
      {"window.answer = confirm('sure?')", "Cancel", "", "false"},
      {"window.answer = prompt('name?', 'ann')", "OK", "", "\"ann\""},
      {"window.answer = prompt('name?', 'ann')", "OK", "bob", "\"bob\""},
      {"window.answer = prompt('name?', 'ann')", "Cancel", "bob", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script + " " + c.button);
    // The wait below ends at the first value that is not undefined, so an answer left from the
    // case before would end it too early. A cancelled prompt still ends it, because null !==
    // undefined.
    evaluate("window.answer = undefined");
    run(c.script);
    auto dialog = waitForAlert();
    ASSERT_TRUE(dialog);
    ASSERT_EQ(dialog->actions().size(), 2u);
    EXPECT_EQ(dialog->actions()[1]->title(), "Cancel");
    // Only a prompt has a text field, and it starts with the default "ann". An empty fieldText
    // leaves that default in place.
    if (c.script.find("prompt") != std::string::npos) {
      ASSERT_EQ(dialog->textFields().size(), 1u);
      EXPECT_EQ(dialog->textFields()[0]->text(), "ann");
      if (!c.fieldText.empty()) dialog->textFields()[0]->setText(c.fieldText);
    }
    ASSERT_TRUE(dialog->tapActionTitled(c.button));
    ASSERT_TRUE(waitForScript("window.answer !== undefined"));
    // Comparing JSON keeps types apart: the boolean true gives true, while a string would come
    // back in quotes.
    EXPECT_EQ(evaluate("JSON.stringify(window.answer)"), Value(c.expected));
    // The script can have its answer before the alert has left the screen, so wait until nothing
    // is presented before the next case opens its dialog.
    ASSERT_TRUE(dispatch::pumpUntil(
        [&] { return !appDelegate->window()->rootViewController()->presentedViewController(); }, kTimeout));
  }
}

TEST_F(EngineDialogTest, ButtonsUseTheLocalisedTexts) {
  bundle.file("www/index.html", page("dialogs"))
      .file("en.lproj/Localizable.strings", "\"OK\" = \"Fine\";\n\"Cancel\" = \"Never\";\n");
  start();
  ASSERT_TRUE(loadAndWaitForTitle(fileURL("index.html"), "dialogs"));
  run("window.answer = confirm('sure?')");
  auto dialog = waitForAlert();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->actions()[0]->title(), "Fine");
  EXPECT_EQ(dialog->actions()[1]->title(), "Never");
  // Tapped by position, since the titles are now the localised ones; index 1 is the cancel button,
  // so confirm() returns false.
  ASSERT_TRUE(dialog->tapAction(1));
  ASSERT_TRUE(waitForScript("window.answer === false"));
}

TEST_F(EngineDialogTest, NewWindowsOpenInTheSameWebViewUnlessAllowed) {
  bundle.file("www/index.html", page("first", "<a id='l' target='_blank' href='second.html'>second</a>"))
      .file("www/second.html", page("second", "<script>function bye() { window.close(); }</script>"));
  start();
  ASSERT_TRUE(loadAndWaitForTitle(fileURL("index.html"), "first"));
  evaluate("document.getElementById('l').click()");
  // The title is that of the engine's own web view, so the link with target='_blank' has navigated
  // the main page instead of opening a window.
  ASSERT_TRUE(waitForTitle("second"));
  EXPECT_TRUE(engine->uiDelegate()->windows().empty());
}

TEST_F(EngineDialogTest, AllowedNewWindowsOpenOverTheScreenAndCloseAlone) {
  bundle.file("www/index.html", page("first", "<a id='l' target='_blank' href='second.html'>second</a>"))
      .file("www/second.html", page("second", "<a id='l' target='_blank' href='third.html'>third</a>"))
      .file("www/third.html", page("third"));
  start(Value{{"AllowNewWindows", "true"}});
  ASSERT_TRUE(loadAndWaitForTitle(fileURL("index.html"), "first"));
  evaluate("document.getElementById('l').click()");
  auto root = appDelegate->window()->rootViewController();
  // The list keeps the order of opening: index 0 is this popup, and the one it opens later becomes
  // index 1.
  ASSERT_TRUE(dispatch::pumpUntil([&] { return engine->uiDelegate()->windows().size() == 1; }, kTimeout));
  auto screen = engine->uiDelegate()->windows()[0];
  EXPECT_EQ(root->presentedViewController(), screen);
  EXPECT_EQ(screen->modalPresentationStyle(), ui::ModalPresentationStyle::OverCurrentContext);
  // The popup's web view is itself the view of the presented screen, so the cast gives null if
  // that view is not loaded or is of another type.
  auto popup = std::dynamic_pointer_cast<webkit::WebView>(screen->viewIfLoaded());
  ASSERT_TRUE(popup);
  ASSERT_TRUE(dispatch::pumpUntil([&] { return popup->title() == std::optional<std::string>("second"); }, kTimeout));
  EXPECT_EQ(engine->webView()->title(), std::optional<std::string>("first"));

  // The popup opens one of its own, over itself, once its link has been parsed (its
  // title shows before that).
  bool clicked = false, asking = false;
  // The condition is polled many times, while the script's result arrives later through the
  // callback. `asking` allows one evaluation at a time and `clicked` stops them after the link was
  // found. Without the two flags, repeated clicks could open several windows and the count could
  // pass 2 unseen.
  ASSERT_TRUE(dispatch::pumpUntil(
      [&] {
        if (!clicked && !asking) {
          asking = true;
          popup->evaluateJavaScript("var l = document.getElementById('l'); if (l) l.click(); !!l",
                                    [&](const Value& result, const std::optional<webkit::Error>&) {
                                      // The script yields false while the link is not parsed yet;
                                      // then only `asking` is cleared, and the next poll tries
                                      // again.
                                      clicked = result == Value(true);
                                      asking = false;
                                    });
        }
        // Checked on every poll, since the click being reported does not mean that the new window
        // is already listed.
        return engine->uiDelegate()->windows().size() == 2;
      },
      kTimeout));
  auto inner = engine->uiDelegate()->windows()[1];
  // The screens form a chain, root to first popup to second, and this is why removing the first
  // one below also removes the second.
  EXPECT_EQ(screen->presentedViewController(), inner);
  auto innerPopup = std::dynamic_pointer_cast<webkit::WebView>(inner->viewIfLoaded());
  ASSERT_TRUE(innerPopup);
  ASSERT_TRUE(
      dispatch::pumpUntil([&] { return innerPopup->title() == std::optional<std::string>("third"); }, kTimeout));

  // Closing the first popup takes its screen away, and the one over it with it.
  popup->evaluateJavaScript("window.close()");
  // Only the popup that closed leaves the list. The inner one is still counted, although its
  // screen goes away along with the one that presented it.
  ASSERT_TRUE(dispatch::pumpUntil([&] { return engine->uiDelegate()->windows().size() == 1; }, kTimeout));
  ASSERT_TRUE(dispatch::pumpUntil([&] { return !root->presentedViewController(); }, kTimeout));
  EXPECT_EQ(engine->webView()->title(), std::optional<std::string>("first"));
  // The inner web view still runs script after its screen has gone, and its own close empties the
  // list.
  innerPopup->evaluateJavaScript("window.close()");
  ASSERT_TRUE(dispatch::pumpUntil([&] { return engine->uiDelegate()->windows().empty(); }, kTimeout));
}

}  // namespace
}  // namespace lumora::engine_test
