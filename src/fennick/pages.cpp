// The framework's fixed pages: not found (with its illustration) and the
// production 500 page.
#include <string>

#include "fennick/handler.hpp"

namespace Fennick {

namespace {

// Shared CSS placed inside the style element of both pages; the leading spaces of each line
// continue the indentation left by the text around it, so the generated HTML stays aligned.
const char* const kPageStyle =
    "body { text-align:center;font-family:helvetica,arial;font-size:22px;\n"
    "      color:#888;margin:20px}\n"
    "    #c {margin:0 auto;width:500px;text-align:left}\n";

// A red road sign with a white question mark, on its post, above a dark
// winding path that curls away: the way nobody knows.
const char* const kIllustration =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"400\" viewBox=\"0 0 400 400\">\n"
    "      <g fill-rule=\"evenodd\" stroke=\"none\">\n"
    "        <path fill=\"#000000\" d=\"M58 372 C58 330 130 318 178 326 C238 336 262 300 236 282 "
    "C214 268 176 284 190 304 C198 316 222 312 222 300 C222 292 212 290 208 296 C216 296 214 306 206 306 "
    "C194 306 190 288 204 280 C228 268 256 290 246 312 C232 344 186 350 146 344 C104 338 76 352 76 372 Z\"/>\n"
    "        <path fill=\"#231f20\" d=\"M192 178 L208 178 L208 330 L192 330 Z\"/>\n"
    "        <path fill=\"#6c1111\" d=\"M200 26 L326 104 L326 106 L200 190 L74 106 L74 104 Z\"/>\n"
    "        <path fill=\"#f92727\" d=\"M200 34 L314 105 L200 180 L86 105 Z\"/>\n"
    "        <path fill=\"#ff0000\" d=\"M200 48 L292 105 L200 166 L108 105 Z\"/>\n"
    "        <path fill=\"#ff4f4f\" d=\"M186 72 C186 60 214 60 214 74 C214 88 204 92 204 104 L196 104 "
    "C196 88 206 84 206 76 C206 68 194 68 194 76 Z M195 114 L205 114 L205 124 L195 124 Z\"/>\n"
    "      </g>\n"
    "    </svg>\n";

}  // namespace

// Both parameters are unnamed and ignored, so every unknown route gets the same page, with the
// heading and the SVG illustration embedded inline.
std::string not_found_page(Context&, const std::exception&) {
    // Starting from a std::string makes each following + an append of a C string, so the literals
    // and the two constants join into one document in order.
    return std::string("<!DOCTYPE html>\n<html>\n  <head>\n    <style type=\"text/css\">\n    ") + kPageStyle +
           "    img { max-width: 579px; width: 100%; }\n    </style>\n  </head>\n  <body>\n"
           "    <h2>Fennick doesn't know this way.</h2>\n    " +
           kIllustration + "  </body>\n</html>\n";
}

// Takes no arguments and so carries no detail of the failure: every production error yields the
// same fixed text. It repeats the head of the not-found page with its own rule for pre elements.
std::string production_500_page() {
    return std::string("<!DOCTYPE html>\n<html>\n  <head>\n    <style type=\"text/css\">\n    ") + kPageStyle +
           "    pre {text-align:left;font-size:14px;color:#fff;background-color:#222;"
           "font-family:Menlo,Monaco,Consolas,monospace;line-height:1.5;padding:10px;border-radius:2px;"
           "overflow:scroll}\n    </style>\n  </head>\n  <body>\n"
           "    <h2>Fennick has encountered an error. (500)</h2>\n"
           "    <p>Something wrong with the server :(</p>\n  </body>\n</html>\n";
}

}  // namespace Fennick
