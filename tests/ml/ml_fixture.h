// Shared set-up of the multilingual text tests: a scratch folder mounted as
// drive L:, the language file written there from a string, the memory screen
// so that console output is captured and the program's exits are seen.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ml/ml.h"
#include "util/util.h"
#include "platform/platform.h"
#include "tests/common/scratch_drive.h"
#include "tests/common/whole_file.h"

class MlTest : public ::testing::Test {
protected:
    scratch_drive drive;
    std::filesystem::path dir;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(drive.mount('L'));
        dir = drive.root();
        plat_screen_open_memory(25, 80);
        ml_reset();
        util_alloc_fail_at(0);
        ml_language_file = "L:T.ML";
    }

    void TearDown() override {
        util_alloc_fail_at(0);
        ml_reset();
        drive.remove();
    }

    void write_file(const std::string &content, const char *name = "t.ml") { spill(dir / name, content); }

    // Loads `content` as the language file for `language` with its fallbacks
    // and gives back what was printed. The program's exit, if any, goes to
    // *exit_status (-1 when it did not stop).
    std::string load(const std::string &content, int language, int *exit_status = nullptr) {
        write_file(content);
        plat_mem_clear_output();
        ml_language = static_cast<int16_t>(language);
        int status = -1;
        try {
            ml_loadstrtab(1);
        } catch (const plat_exit_called &e) {
            status = e.status;
        }
        if (exit_status)
            *exit_status = status;
        else
            EXPECT_EQ(status, -1) << "the load stopped the program";
        return plat_mem_stdout();
    }

    // The table written back in the language file's own notation: one
    // key="text" (or -= for no key, =0 for no text) per entry, blank-separated;
    // bytes outside printable ASCII, '"' and '\' as \xNN.
    static std::string dump() {
        std::string s;
        const ml_table *table = ml_string_table();
        if (!table) return "<no table>";
        for (int i = 0; i < table->count; i++) {
            if (i) s += ' ';
            s += table->keys[i] ? table->keys[i] : "-";
            s += '=';
            const char *t = table->texts[i];
            if (!t) {
                s += '0';
                continue;
            }
            s += '"';
            for (; *t; t++) {
                unsigned char c = static_cast<unsigned char>(*t);
                if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    s += hex;
                } else {
                    s += static_cast<char>(c);
                }
            }
            s += '"';
        }
        return s;
    }
};
