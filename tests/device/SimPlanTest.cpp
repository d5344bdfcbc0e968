/*
 * Tests the text form of a plan that plugs simulated boards in and out, and the identity a board
 * gets from its port. parseSimPlan turns the text into events sorted by time or throws
 * std::invalid_argument with a reason. The last test works on SimulatedUsbLibrary directly,
 * without a plan.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "device/sim/SimPlan.h"
#include "device/sim/SimulatedUsb.h"
#include "wire/UsbIds.h"

using namespace pindrel;
using EventKind = SimPlanEvent::Kind;

TEST(SimPlan, ReadsEventsInTimeOrder)
{
    // Port 1-1 is legal only in time order: attached at 0.5, detached at 3.0, attached again at 4.
    // Read as written, its second event would attach an attached board.
    const auto plan = parseSimPlan("attach@4:1-1,attach@0.5:1-1,detach@3.0:1-1,attach@0.6:1-12");
    ASSERT_EQ(plan.size(), 4u);
    const std::vector<std::tuple<EventKind, double, int>> expected{{EventKind::Attach, 0.5, 1},
                                                                   {EventKind::Attach, 0.6, 12},
                                                                   {EventKind::Detach, 3.0, 1},
                                                                   {EventKind::Attach, 4.0, 1}};
    for (std::size_t i = 0; i < plan.size(); ++i) {
        EXPECT_EQ(plan[i].kind, std::get<0>(expected[i])) << i;
        EXPECT_DOUBLE_EQ(plan[i].seconds, std::get<1>(expected[i])) << i;
        EXPECT_EQ(plan[i].port, std::get<2>(expected[i])) << i;
    }
    // The result is the highest port number, not the number of ports used, which would be 2.
    EXPECT_EQ(simPlanPorts(plan), 12);
}

TEST(SimPlan, RefusesWhatIsNoPlan)
{
    struct Case {
        const char* text;
        const char* reason;
    };
    // Each reason is a fragment of the expected message. A trailing comma leaves an empty last
    // event, refused like an empty plan.
    for (const Case& c :
         {Case{"", "write attach@"}, Case{"attach@1", "write attach@"}, Case{"plug@1:1-1", "neither attach nor detach"},
          Case{"attach@x:1-1", "seconds"}, Case{"attach@-1:1-1", "seconds"}, Case{"attach@3601:1-1", "seconds"},
          Case{"attach@1:2-1", "not a simulated board"}, Case{"attach@1:1-0", "not a simulated board"},
          Case{"attach@1:1-128", "1-127"}, Case{"detach@1:1-1", "not attached"},
          Case{"attach@1:1-1,attach@2:1-1", "attached already"}, Case{"attach@1:1-1,", "write attach@"}}) {
        try {
            parseSimPlan(c.text);
            ADD_FAILURE() << c.text << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.text << ": " << e.what();
        }
    }
}

// A board plugged into the same port again keeps its name and gets a new identity, as a real
// board gets a new address.
TEST(SimPlan, APortKeepsItsNameAndABoardPluggedInAgainIsANewOne)
{
    SimulatedUsbLibrary usb;
    const auto model = std::make_shared<BootloaderModel>();
    const int first = usb.attachAt(3, model);
    const Board before = usb.attachedBoards(DeviceIdString).at(0).board;
    usb.detach(first);
    usb.attachAt(3, model);
    const Board after = usb.attachedBoards(DeviceIdString).at(0).board;
    EXPECT_EQ(before.name, "1-3");
    EXPECT_EQ(after.name, "1-3");
    // The names are equal, so the difference has to come from the rest of the Board value.
    EXPECT_NE(before, after);
}
