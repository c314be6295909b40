// The parts of a server address: host, path and port.

#include "UrlParts.h"

#include "Exception.h"

#include <gtest/gtest.h>

namespace {

enum class Port { Value, ConvertError, RangeError };

struct UrlCase {
    const char* url;
    const char* host;
    const char* path;
    Port port;
    int32_t value;
};

const UrlCase kCases[] = {
    {"scheme://host:8443/a/b?x=1", "host", "/a/b?x=1", Port::Value, 8443},
    {"host:8443/a", "host", "/a", Port::Value, 8443},
    {"https://127.0.0.1:443/sync", "127.0.0.1", "/sync", Port::Value, 443},
    // The scheme is not looked at: whatever stands before the first "//" is dropped.
    {"anything at all//host:1/p", "host", "/p", Port::Value, 1},
    {"scheme://host:8443/", "host", "", Port::Value, 8443},
    {"scheme://host:8443", "host", "", Port::ConvertError, 0},
    {"scheme://host/a", "host", "/a", Port::ConvertError, 0},
    {"", "", "", Port::ConvertError, 0},
    {"scheme://host:-1/a", "host", "/a", Port::RangeError, 0},
    {"scheme://host:80x/a", "host", "/a", Port::ConvertError, 0},
    {"scheme://host:/a", "host", "/a", Port::ConvertError, 0},
    // The standard conversion: leading blanks and hexadecimal forms are numbers too.
    {"scheme://host: 8443/a", "host", "/a", Port::Value, 8443},
    {"scheme://host:$1BB/a", "host", "/a", Port::Value, 443},
    {"scheme://host:99999999999/a", "host", "/a", Port::ConvertError, 0},
    // A hexadecimal pattern is negative or no number, never a port by wrapping around.
    {"scheme://host:$FFFFFFFF/a", "host", "/a", Port::RangeError, 0},
    {"scheme://host:-$FFFFFFFF/a", "host", "/a", Port::ConvertError, 0},
    // A bare host name comes back unchanged, with no path.
    {"host", "host", "", Port::ConvertError, 0},
    // Only the first "//" counts; later ones stay in the path.
    {"https://host:8443/x//sync/hello", "host", "/x//sync/hello", Port::Value, 8443},
    // The query stays in the path, a "/" in it included; the port is cut at the first "/".
    {"https://host:8443/a?u=http://x:9/b", "host", "/a?u=http://x:9/b", Port::Value, 8443},
    // A query right after the host is no path.
    {"https://host?x=1", "host?x=1", "", Port::ConvertError, 0},
    // Letter case matters nowhere; the host keeps its own.
    {"HTTPS://Host.Example:8443/A", "Host.Example", "/A", Port::Value, 8443},
    // The path and the port follow the host where it stands, also when the host occurs
    // earlier, in the scheme, or again in the path.
    {"https://ho:1/ho/x", "ho", "/ho/x", Port::Value, 1},
    {"https://s:443/a", "s", "/a", Port::Value, 443},
    {"https://ttp:8443/x:1/y", "ttp", "/x:1/y", Port::Value, 8443},
};

TEST(UrlParts, HostPathAndPortOfEachCase) {
    for (const UrlCase& c : kCases) {
        const QString url = QString::fromUtf8(c.url);
        EXPECT_EQ(GetHostFromUrl(url), QString::fromUtf8(c.host)) << c.url;
        EXPECT_EQ(GetPathFromUrl(url), QString::fromUtf8(c.path)) << c.url;
        switch (c.port) {
        case Port::Value:
            EXPECT_EQ(GetPortFromUrl(url), c.value) << c.url;
            break;
        case Port::ConvertError:
            EXPECT_THROW(GetPortFromUrl(url), EConvertError) << c.url;
            break;
        case Port::RangeError:
            EXPECT_THROW(GetPortFromUrl(url), ERangeError) << c.url;
            break;
        }
    }
}

TEST(UrlParts, RequestPathsOfTheCallersAreThePathPlusTheirOwn) {
    // The callers build "/sync/hello" and the like behind the path of the server address.
    EXPECT_EQ(GetPathFromUrl("https://127.0.0.1:8443/") + "/sync/hello", "/sync/hello");
    EXPECT_EQ(GetPathFromUrl("https://127.0.0.1:8443/central") + "/sync/hello", "/central/sync/hello");
}

TEST(UrlParts, WideTextSurvives) {
    const QString url = QString::fromUtf8("https://сервер.рф:8443/путь?ключ=значение");
    EXPECT_EQ(GetHostFromUrl(url), QString::fromUtf8("сервер.рф"));
    EXPECT_EQ(GetPathFromUrl(url), QString::fromUtf8("/путь?ключ=значение"));
    EXPECT_EQ(GetPortFromUrl(url), 8443);
}

} // namespace
