// The tables of the boot timeline (Timeline.h). A block whose model records
// new events, or whose registers the driver polls, adds its rows here: the
// track its model and registers belong to, the event pairs that make a span
// of its work, whether its polls wait for hardware that settles after a set
// time, and the event after which a display shows a picture.
#include "sim/tooling/Timeline.h"

namespace sim {

// More specific prefixes first: the first match wins.
const std::vector<ModelTrackRule> kModelTrackRules = {
    {"DDI IO ", TrackOwner::Ddi},      // IO power of a DDI's PHY lanes
    {"AUX IO ", TrackOwner::Ddi},      // IO power of an AUX channel (channel letter = DDI letter)
    {"DDI ", TrackOwner::Ddi},         // DDI buffer, DDI clock ("DDI A clock")
    {"Type-C PHY ", TrackOwner::Ddi},  // the PHY of a Type-C DDI
    {"transcoder ", TrackOwner::Transcoder},
    {"pipe ", TrackOwner::Pipe},  // also "pipe A line time"
    {"scaler ", TrackOwner::Pipe},
    {"plane 1", TrackOwner::Pipe},  // plane 1A..1C and its display buffer
    {"DPLL", TrackOwner::Pll},
    {"FLXPLL", TrackOwner::Pll},
    {"TC", TrackOwner::Pll},  // TC1_CLOCK_PLL .. TC4_CLOCK_PLL
    {"power well ", TrackOwner::Engine},
    {"DBUF slice ", TrackOwner::Engine},
    {"DE PLL", TrackOwner::Engine},
    {"CDCLK_CTL", TrackOwner::Engine},
    {"power controller", TrackOwner::Engine},
    {"GMBUS", TrackOwner::Engine},
    {"FIA", TrackOwner::Engine},
    {"VGA", TrackOwner::Engine},
};

const std::vector<RegisterTrackRule> kRegisterTrackRules = {
    {"PWR_WELL_CTL", TrackOwner::Engine, true},  // wells, AUX IO and DDI IO acknowledge after a set time
    {"DBUF_CTL_", TrackOwner::Engine, true},
    {"DE_PLL_ENABLE", TrackOwner::Engine, true},  // locks a set time after enable
    {"CDCLK_CTL", TrackOwner::Engine, false},
    {"GTDRIVER_MAILBOX", TrackOwner::Engine, false},  // answers when read often enough
    {"GMBUS", TrackOwner::Engine, false},             // ready after a number of status reads
    {"DP_AUX_CH_CTL_", TrackOwner::Ddi, true},        // the reply comes a set time after the send
    {"DDI_BUF_CTL_", TrackOwner::Ddi, true},          // idle status a set time after disable
    {"TRANS_CONF_", TrackOwner::Transcoder, true},    // state follows enable after a frame
    {"DPLL", TrackOwner::Pll, true},                  // power state and lock a set time after enable
    {"FLXPLL", TrackOwner::Pll, true},
    {"TC1_CLOCK_PLL", TrackOwner::Pll, true},
    {"TC2_CLOCK_PLL", TrackOwner::Pll, true},
    {"TC3_CLOCK_PLL", TrackOwner::Pll, true},
    {"TC4_CLOCK_PLL", TrackOwner::Pll, true},
    {"FIA_", TrackOwner::Engine, true},
};

const std::vector<SpanRule> kSpanRules = {
    {"power controller", "voltage request", "voltage granted", "voltage change"},
    {"DE PLL", "enabled", "locked", "lock"},
    {"DE PLL", "disabled", "unlocked", "unlock"},
    // Power wells, DBUF slices, AUX IO and DDI IO: request and acknowledge.
    {"", "requested", "acknowledged", "power up"},
    {"", "released", "off", "power down"},
    // Port PLLs: power, then lock.
    {"", "power requested", "powered", "power up"},
    {"", "power released", "unpowered", "power down"},
    {"DPLL", "enabled", "locked", "lock"},
    {"FLXPLL", "enabled", "locked", "lock"},
    {"TC", "enabled", "locked", "lock"},
    {"DPLL", "disabled", "unlocked", "unlock"},
    {"FLXPLL", "disabled", "unlocked", "unlock"},
    {"TC", "disabled", "unlocked", "unlock"},
};

const std::vector<LitRule> kLitRules = {
    // The plane is the last block of the scan-out path the mode set enables.
    {"plane 1", "enabled"},
};

}  // namespace sim
