/*
 * Holds the HTML pages and the icon that the browser receives at the end of a sign-in, and hands
 * them out as views of static data. One macro builds both pages at compile time, so markup, styles
 * and script are changed in one place. The script in each page asks the desktop app to come
 * forward through a hidden frame, then tries to close its own tab, and shows a help line in case
 * the tab is still there. The accessors copy nothing and cannot fail, and their views stay valid
 * for the whole run.
 */
#include "bridge/result_pages.hpp"

namespace orvane::bridge {

// The bytes of icons/favicon.ico, generated into the build tree.
extern const unsigned char kPageIconBytes[];
// The size needs a symbol of its own because the array is declared without a bound, so sizeof
// cannot be applied to it here. Both declarations stand outside the unnamed namespace below, since
// inside it they would name different, internal objects and the link would fail. The explicit
// extern is needed as well: a const variable at namespace scope otherwise has internal linkage,
// which applies equally where these two are defined.
extern const std::size_t kPageIconSize;

namespace {

// Both pages share one layout and differ in their texts and in how long they
// wait before returning to the app. They are spliced together from string
// literals so that each page is a single constant of the program.
#define ORVANE_RESULT_PAGE(TITLE, HEADING, PARAGRAPH, DELAY_MS)                                   \
  "<!doctype html>\n"                                                                              \
  "<html lang=\"en\">\n"                                                                           \
  "  <head>\n"                                                                                     \
  "    <meta charset=\"utf-8\" />\n"                                                               \
  "    <meta name=\"viewport\" content=\"width=device-width,initial-scale=1\" />\n"                \
  "    <title>" TITLE "</title>\n"                                                                 \
  "    <link rel=\"icon\" href=\"/favicon.ico\" sizes=\"any\" />\n"                                \
  "    <style>\n"                                                                                  \
  "      :root {\n"                                                                                \
  "        font-family: Inter, -apple-system, BlinkMacSystemFont, \"Segoe UI\", sans-serif;\n"     \
  "        color: #111827;\n"                                                                      \
  "        background: #f3f4f6;\n"                                                                 \
  "      }\n"                                                                                      \
  "      * {\n"                                                                                    \
  "        box-sizing: border-box;\n"                                                              \
  "      }\n"                                                                                      \
  "      html {\n"                                                                                 \
  "        height: 100%;\n"                                                                        \
  "        background: #f3f4f6;\n"                                                                 \
  "      }\n"                                                                                      \
  "      body {\n"                                                                                 \
  "        margin: 0;\n"                                                                           \
  "        min-height: 100%;\n"                                                                    \
  "        min-height: 100dvh;\n"                                                                  \
  "        display: flex;\n"                                                                       \
  "        align-items: center;\n"                                                                 \
  "        justify-content: center;\n"                                                             \
  "        padding: 1rem;\n"                                                                       \
  "        background: #f3f4f6;\n"                                                                 \
  "        color: #111827;\n"                                                                      \
  "      }\n"                                                                                      \
  "      .auth-card {\n"                                                                           \
  "        width: min(100%, 28rem);\n"                                                             \
  "        margin: 0 auto;\n"                                                                      \
  "        background: #ffffff;\n"                                                                 \
  "        border: 1px solid #e5e7eb;\n"                                                           \
  "        border-radius: 0.9rem;\n"                                                               \
  "        padding: 1rem;\n"                                                                       \
  "        box-shadow: 0 8px 24px rgba(17, 24, 39, 0.08);\n"                                       \
  "      }\n"                                                                                      \
  "      h1 {\n"                                                                                   \
  "        margin: 0;\n"                                                                           \
  "        font-size: clamp(1.3rem, 3.2vw, 1.65rem);\n"                                            \
  "        line-height: 1.2;\n"                                                                    \
  "      }\n"                                                                                      \
  "      p {\n"                                                                                    \
  "        margin: 0.55rem 0 0.8rem;\n"                                                            \
  "        color: #334155;\n"                                                                      \
  "        line-height: 1.45;\n"                                                                   \
  "      }\n"                                                                                      \
  "      button {\n"                                                                               \
  "        width: 100%;\n"                                                                         \
  "        min-height: 2.8rem;\n"                                                                  \
  "        border: 0;\n"                                                                           \
  "        border-radius: 0.5rem;\n"                                                               \
  "        padding: 0.7rem 1rem;\n"                                                                \
  "        background: #111827;\n"                                                                 \
  "        color: #fff;\n"                                                                         \
  "        font-weight: 600;\n"                                                                    \
  "        font-size: 0.95rem;\n"                                                                  \
  "        cursor: pointer;\n"                                                                     \
  "        touch-action: manipulation;\n"                                                          \
  "      }\n"                                                                                      \
  "      .close-help {\n"                                                                          \
  "        margin: 0.6rem 0 0;\n"                                                                  \
  "        color: #475569;\n"                                                                      \
  "        font-size: 0.88rem;\n"                                                                  \
  "        display: none;\n"                                                                       \
  "      }\n"                                                                                      \
  "    </style>\n"                                                                                 \
  "    <script>\n"                                                                                 \
  "      function focusOrvaneDesktop() {\n"                                                        \
  "        const frame = document.createElement(\"iframe\");\n"                                    \
  "        frame.style.display = \"none\";\n"                                                      \
  "        frame.src = \"http://127.0.0.1:8977/return\";\n"                                        \
  "        document.body.appendChild(frame);\n"                                                    \
  "      }\n"                                                                                      \
  "\n"                                                                                             \
  "      function closeWindowSafely() {\n"                                                         \
  "        focusOrvaneDesktop();\n"                                                                \
  "        setTimeout(function () {\n"                                                             \
  "          window.close();\n"                                                                    \
  "          setTimeout(function () {\n"                                                           \
  "            const help = document.getElementById(\"closeHelp\");\n"                             \
  "            if (help) {\n"                                                                      \
  "              help.style.display = \"block\";\n"                                                \
  "            }\n"                                                                                \
  "          }, 250);\n"                                                                           \
  "        }, 120);\n"                                                                             \
  "      }\n"                                                                                      \
  "\n"                                                                                             \
  "      document.addEventListener(\"DOMContentLoaded\", function () {\n"                          \
  "        setTimeout(closeWindowSafely, " DELAY_MS ");\n"                                         \
  "      });\n"                                                                                    \
  "    </script>\n"                                                                                \
  "  </head>\n"                                                                                    \
  "  <body>\n"                                                                                     \
  "    <main class=\"auth-card\">\n"                                                             \
  "      <h1>" HEADING "</h1>\n"                                                                   \
  "      <p>" PARAGRAPH "</p>\n"                                                                   \
  "      <button type=\"button\" onclick=\"closeWindowSafely()\">Return to Orvane Desktop</button>\n" \
  "      <p id=\"closeHelp\" class=\"close-help\">"                                                \
  "If this tab stays open, close it manually and return to the desktop app.</p>\n"                 \
  "    </main>\n"                                                                                  \
  "  </body>\n"                                                                                    \
  "</html>"

// Timeline from DOMContentLoaded: the frame is added after 160 ms, window.close runs 120 ms later
// at about 280 ms, and the help line appears another 250 ms on, at about 530 ms. The 120 ms give
// the frame's request a head start before the tab may vanish. The delay is a quoted string because
// it is pasted into the script between other literals; a bare number would not compile. The
// frame's address is fixed text in the macro, so its port 8977 and path must be changed together
// with kReturnPort and is_return_request.
constexpr std::string_view kSuccessPage = ORVANE_RESULT_PAGE(
    "Return to Orvane Desktop", "Signed in to Orvane",
    "This tab should close automatically. If it stays open, use the button below and return to "
    "the desktop app.",
    "160");

// The same steps with 220 ms put the close attempt at about 340 ms and the help line at about 590
// ms. Browsers may refuse window.close for a tab that no script opened, so the script does not
// test the outcome: it shows the help line after the pause, and if the tab did close, that timer
// is gone with it. The button runs the whole sequence again, adding another hidden frame and so
// sending another request to the return listener. A failed sign-in therefore also brings the app
// forward.
constexpr std::string_view kIssuePage = ORVANE_RESULT_PAGE(
    "Orvane sign-in issue", "Sign-in needs attention",
    "Return to the desktop app and try sign-in again. This tab should close automatically.",
    "220");

#undef ORVANE_RESULT_PAGE

}  // namespace

// The view's length is found by scanning the literal for its terminating zero, which is not part
// of the view. size() is thus the body's length in bytes, which exceeds the number of characters
// once a text contains anything beyond ASCII. A zero byte written into one of the texts would end
// the page at that point.
std::string_view success_page() { return kSuccessPage; }
// The page has no room for the cause of a failure. Text known only at run time could not go
// through the macro, which joins literals, and a page assembled per request would need an owning
// string as return type, because a view of a local one would dangle. The macro also inserts its
// texts without escaping, so characters such as & or < in them have to be written as HTML
// entities.
std::string_view issue_page() { return kIssuePage; }

// The pages link the icon with a root-relative address, so the browser asks for it in a separate
// request to the same host and port that served the page. Whatever serves a page therefore has to
// answer that path too, while the page is still open.
std::string_view page_icon() {
  // The length is passed explicitly because an ICO file begins with zero bytes: built from the
  // pointer alone, the view would end at the first of them and be empty. Viewing unsigned char
  // data through a char pointer is allowed by the aliasing rules, so no copy is needed. The result
  // is binary and has no terminator to rely on, so callers must use its size.
  return {reinterpret_cast<const char*>(kPageIconBytes), kPageIconSize};
}

}  // namespace orvane::bridge
