// The audit page's markup fragments and its stylesheet, the bytes of
// page.html and page.css as the build embedded them.
#pragma once

#include <string_view>

namespace batch {

extern const std::string_view kAuditPageHtml;
extern const std::string_view kAuditPageCss;

}  // namespace batch
