// imageharbor-cli tables: prints the decompression tables, so that anyone can
// check the calibration data.
#include "cli/commands.h"
#include "cli/i18n.h"
#include "libzarnprocess/zarnprocess.h"

#include <cstdio>

int cmd_tables(int argc, char**) {
    if (argc != 1) {
        return cli_usage_error("tables", _("'tables' takes no arguments"));
    }
    // Each line is the group, gain block and gamma code followed by DECOMPRESS_TABLE_SIZE values;
    // the number of gain blocks differs per group.
    for (int group : DECOMPRESS_SENSOR_GROUPS) {
        for (int gain = 0; gain < decompress_gain_blocks(group); ++gain) {
            for (int gamma = 0; gamma < DECOMPRESS_GAMMA_CODES; ++gamma) {
                const int32_t* table = decompress_table(group, gain, gamma);
                std::printf("%d %d %d", group, gain, gamma);
                for (int code = 0; code < DECOMPRESS_TABLE_SIZE; ++code) {
                    std::printf(" %d", table[code]);
                }
                std::printf("\n");
            }
        }
    }
    // The printf results are not checked one by one; the final flush reports a failed write to
    // stdout, such as a full disk, as kExitFailure.
    return std::fflush(stdout) == 0
               ? 0
               : cli_fail(_("could not write the tables to the standard output; check the disk "
                            "space or the receiving program"));
}
