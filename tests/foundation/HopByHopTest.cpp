#include "foundation/HopByHop.h"

#include "foundation/HttpHead.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvello
{
namespace
{

// The one list of connection fields: every copy that once sorted fields out goes by it, so a name
// missing here would pass from one connection to the other everywhere at once.
TEST(HopByHopTest, ListedAndNamedFields)
{
    const HttpHead head = HttpHead::parse("GET http://a.test/ HTTP/1.1\r\nConnection: keep-alive, X-Hop ,, x-two\r\n"
                                          "Proxy-Connection: X-Own\r\nX-Hop: 1\r\nAccept: */*\r\n\r\n",
                                          HttpHead::Kind::Request);
    ASSERT_TRUE(head.complete());
    const HopByHop fields(head);
    struct Case
    {
        const char* name;
        bool listed; // whatever the head
        bool held;   // by this head
    };
    const std::vector<Case> cases = {
        {"Connection", true, true},
        {"Keep-Alive", true, true},
        {"proxy-connection", true, true},
        {"Proxy-Authenticate", true, true},
        {"Proxy-Authorization", true, true},
        {"TE", true, true},
        {"Trailer", true, true},
        {"UPGRADE", true, true},
        {"Transfer-Encoding", true, true},
        {"X-Hop", false, true}, // named by "Connection"
        {"X-TWO", false, true}, // in any case
        {"x-own", false, true}, // named by "Proxy-Connection"
        {"Accept", false, false},
        {"Authorization", false, false}, // the origin's, not this proxy's
        {"Content-Length", false, false},
        {"X-Ho", false, false},
        {"", false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HopByHop::isListed(c.name), c.listed);
        EXPECT_EQ(fields.holds(c.name), c.held);
    }
}

} // namespace
} // namespace tarvello
