#pragma once
// The dense SCC file: 100 KB that fill both caption memories, 16 rows of colour changes each (a
// preamble, then 16 mid-row colour codes of two characters each), and then swap them over and
// over. Each swap is a caption of 16 full rows: a reader that copied the rows for every caption
// would hold gigabytes for it.

#include <QString>

#include <cstdint>

inline QString denseSccText()
{
    QString file = "Scenarist_SCC V1.0\n\n00:00:00:00\t";
    for (int memory = 0; memory < 2; ++memory) {
        for (int row = 0; row < 16; ++row) {
            static constexpr std::uint8_t rows[16][2] = {{0x11, 0x40}, {0x11, 0x60}, {0x12, 0x40}, {0x12, 0x60},
                                                         {0x15, 0x40}, {0x15, 0x60}, {0x16, 0x40}, {0x16, 0x60},
                                                         {0x17, 0x40}, {0x17, 0x60}, {0x10, 0x40}, {0x13, 0x40},
                                                         {0x13, 0x60}, {0x14, 0x40}, {0x14, 0x60}, {0x10, 0x60}};
            file += QString::asprintf("%02x%02x ", rows[row][0], rows[row][1]);
            for (int colour = 0; colour < 16; ++colour) {
                file += QString::asprintf("11%02x %02x%02x ", 0x20 + colour % 14, 0x41 + row, 0x61 + colour);
            }
        }
        file += "142f ";
    }
    while (file.size() < 100'000) {
        file += "142f 1c2f ";
    }
    file += "\n";
    return file;
}
