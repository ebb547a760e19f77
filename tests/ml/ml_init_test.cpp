// The choice of the language: the file's default, or the menu of language
// names on the memory screen with the installer's margins.
#include "tests/ml/ml_fixture.h"

#include <string>

#include "display/disp.h"
#include "display/disp_dialog.h"

namespace {

class MlInit : public MlTest {
protected:
    void SetUp() override {
        MlTest::SetUp();
        disp_reset();
        disp_screen.top_margin = 4;
        disp_screen.bottom_margin = 3;
        disp_init(DISP_MODE_DIRECT);
    }

    void TearDown() override {
        disp_reset();
        MlTest::TearDown();
    }

    // ml_init with the keys queued; the result, or 1000 + the exit status
    // when the run ended (an empty key queue ends it with 250).
    int init(std::initializer_list<int> keys) {
        for (int k : keys) plat_mem_push_key(k);
        plat_mem_clear_output();
        try {
            return ml_init(disp_language_menu);
        } catch (const plat_exit_called &e) {
            return 1000 + e.status;
        }
    }
};

const char *const three_languages = "#language 1\nselect_language = \"English\";\na = \"1\";\n"
                                    "#language 3\na = \"3\";\n"
                                    "#language 7\nselect_language = \"Deutsch\";\na = \"7\";\n";

TEST_F(MlInit, DefaultLanguageWithASectionIsTakenWithoutMenu) {
    write_file("#default 2\n#language 1\na = \"1\";\n#language 2\na = \"2\";\n");
    EXPECT_EQ(init({}), 2);
    EXPECT_EQ(ml_language, 2);
    EXPECT_STREQ(ml_getstr("a"), "2");
}

TEST_F(MlInit, MenuListsNamesInAscendingNumber) {
    write_file(three_languages);
    EXPECT_EQ(init({}), 1250) << "the menu waits for a key";
    // Three items on 25 rows with margins 4 and 3: item lines 12 to 14.
    EXPECT_NE(plat_mem_row(12).find(" English "), std::string::npos) << plat_mem_row(12);
    EXPECT_NE(plat_mem_row(13).find(" unknown language "), std::string::npos) << plat_mem_row(13);
    EXPECT_NE(plat_mem_row(14).find(" Deutsch "), std::string::npos) << plat_mem_row(14);
    EXPECT_EQ(ml_language, 0);
}

TEST_F(MlInit, ChoosingAnItemChoosesItsLanguage) {
    write_file(three_languages);
    EXPECT_EQ(init({KEY_DOWN, KEY_ENTER}), 3);
    EXPECT_EQ(ml_language, 3);
    EXPECT_STREQ(ml_getstr("a"), "3");
    EXPECT_EQ(plat_mem_row(13), std::string(80, ' ')) << "the menu gives the screen back";
}

TEST_F(MlInit, DefaultsWithoutASectionShowTheMenu) {
    for (const char *def : {"0", "300", "5", "-1"}) {
        ml_reset();
        ml_language_file = "L:T.ML";
        write_file(std::string("#default ") + def + "\n" + three_languages);
        EXPECT_EQ(init({KEY_END, KEY_ENTER}), 7) << def;
    }
}

TEST_F(MlInit, LeavingTheMenuGivesMinusOneSilently) {
    write_file(three_languages);
    for (int key : {KEY_ESC, KEY_F9, KEY_F10}) {
        EXPECT_EQ(init({key}), -1) << key;
        EXPECT_EQ(plat_mem_stdout(), "");
        EXPECT_EQ(ml_language, 0);
    }
}

TEST_F(MlInit, MissingFile) {
    EXPECT_EQ(init({}), -1);
    EXPECT_EQ(plat_mem_stdout(), "ml: language file 'L:T.ML' not found\nfatal error in multilingual support\n");
}

// Without a language section there is nothing to choose and no text to
// show: handled like an unreadable file.
TEST_F(MlInit, FileWithoutLanguages) {
    write_file("#default 1\na = \"global\";\n");
    EXPECT_EQ(init({}), -1);
    EXPECT_EQ(plat_mem_stdout(),
              "ml: no language in language file 'L:T.ML'\nfatal error in multilingual support\n");
}

} // namespace
