/*
 * Checks the Siche DFU planner in three ways. It tests how resolve picks a flash target and mode
 * from CPU mode, flash type, device type and the presence of a common OTA image. It tests how
 * image file names map to image IDs. It also tests how packageInfo turns an unpacked directory
 * into image files, ini values and a plan. The PackageTree fixture gives each test its own scratch
 * directory under the system temp path and deletes it afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "qzble/model/QZBLEError.hpp"
#include "qzble/support/UUID.hpp"
#include "qzble/transfer/SicheDFUPlanner.hpp"

namespace qzble {
namespace {

namespace fs = std::filesystem;
using ID = SicheDFUImageFile::ImageID;
using Target = SicheDFUTarget;
using Mode = SicheDFUMode;

/// A scratch package tree, removed with the fixture.
class PackageTree : public ::testing::Test {
  protected:
    // Runs before every test, so put can assume the root exists.
    void SetUp() override { fs::create_directories(dir_); }
    // remove_all deletes the whole tree, including nested folders a test created.
    void TearDown() override { fs::remove_all(dir_); }

    // Parent folders are created first, so nested names such as "ota/ota.ini" can be written.
    // Binary mode passes "\r\n" and raw bytes to the ini reader unchanged.
    fs::path put(const fs::path& relative, const std::string& text = "x") {
        const auto path = dir_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // The optional device type goes through to the planner, where it affects both the plan and the
    // patch image ID.
    SicheDFUPackageInfo info(std::optional<std::int64_t> deviceType = std::nullopt) {
        return SicheDFUPlanner::packageInfo(dir_, deviceType, *SicheDFUPlanner::defaultFileManager());
    }

    // A random UUID suffix keeps concurrent test runs from sharing a tree.
    fs::path dir_ = fs::temp_directory_path() / ("qzble-dfu-" + UUID::random().uuidString());
};

// The cases trace the rule order. The CPU value is trimmed and upper-cased, and SF525 then gives
// nand. Flash type NAND wins over SF561. SF561 alone gives norExt, ahead of any device type.
// Device type 5 or 8 gives nand, whatever the flash type says, and 4 gives norExt. Otherwise the
// target is nor, with force mode only when there is no common OTA image.
TEST(SicheDFUPlannerResolve, FirstMatchingRuleDecides) {
    struct Case {
        const char* name;
        std::optional<std::string> cpu, flash;
        std::optional<std::int64_t> deviceType;
        bool hasOta;
        SicheDFUPlan plan;
    };
    const Case cases[] = {
        {"cpu trimmed and upper-cased",
         " sf525\n",
         std::nullopt,
         std::nullopt,
         false,
         {Target::nand, Mode::normal}},
        {"flash type beats SF561", "SF561", "NAND", std::nullopt, false, {Target::nand, Mode::normal}},
        {"cpu before device type", "SF561", std::nullopt, 5, false, {Target::norExt, Mode::normal}},
        {"device type 5", std::nullopt, std::nullopt, 5, false, {Target::nand, Mode::normal}},
        {"device type 8", std::nullopt, "nor", 8, false, {Target::nand, Mode::normal}},
        {"device type 4", std::nullopt, std::nullopt, 4, false, {Target::norExt, Mode::normal}},
        {"empty cpu falls through", "", std::nullopt, std::nullopt, true, {Target::nor, Mode::normal}},
        {"nothing, no common ota image",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false,
         {Target::nor, Mode::force}},
        {"nothing, common ota image", std::nullopt, std::nullopt, 3, true, {Target::nor, Mode::normal}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SicheDFUPlanner::resolve(c.cpu, c.flash, c.deviceType, c.hasOta), c.plan) << c.name;
    }
}

// The matching is exact and case-sensitive, so upper-case names, extra suffixes and a lower-case
// "tiny" all give no ID. The lcpu patch is the nand patch only for device type 5 or 8, and the nor
// patch otherwise, including when no type is given.
TEST(SicheDFUPlannerImageID, NamesMatchWholeAndCaseSensitively) {
    struct Case {
        const char* file;
        std::optional<std::int64_t> deviceType;
        std::optional<ID> id;
    };
    const Case cases[] = {
        {"outroot.bin", std::nullopt, ID::res},      {"outres.bin", std::nullopt, ID::res},
        {"outTINY.bin", std::nullopt, ID::tinyFont}, {"diff", std::nullopt, ID::nandRes},
        {"outlcpu_patch.bin", 5, ID::nandLcpuPatch}, {"outlcpu_patch.bin", 8, ID::nandLcpuPatch},
        {"outlcpu_patch.bin", 4, ID::norLcpuPatch},  {"outlcpu_patch.bin", std::nullopt, ID::norLcpuPatch},
        {"OUTRES.BIN", std::nullopt, std::nullopt},  {"outres.bin.bak", std::nullopt, std::nullopt},
        {"outtiny.bin", std::nullopt, std::nullopt}, {"readme.txt", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SicheDFUPlanner::imageID(c.file, c.deviceType), c.id) << c.file;
}

TEST_F(PackageTree, ValidPackageListsImagesReadsIniAndPlans) {
    // The ini reader tolerates a section header, comment lines, CRLF endings and a line without
    // '='. The upper-case CPU_MODE line does not replace the earlier cpu_mode value, while a
    // repeated flash_type does.
    put("ota.ini",
        "[main]\n; comment\ncpu_mode =  sf561 \nCPU_MODE=SF525\nflash_type=NOR\r\nno equals sign\n"
        "flash_type = Nand\n");
    put("outapp.bin");
    put("outcom_ota.bin");
    put("notes.txt");
    const auto result = info();
    EXPECT_EQ(result.directoryURL, dir_);
    EXPECT_EQ(result.cpuMode, "SF561");
    EXPECT_EQ(result.flashType, "nand");  // the later line wins
    EXPECT_TRUE(result.hasOutcomOta);
    // Flash type nand beats the SF561 CPU mode, as in the resolve rules.
    EXPECT_EQ(result.plan, (SicheDFUPlan{Target::nand, Mode::normal}));
    // notes.txt matches no image name, so only the two bin files are listed.
    ASSERT_EQ(result.imageFiles.size(), 2u);
    for (const auto& image : result.imageFiles) {
        EXPECT_EQ(image.url.parent_path(), dir_);
        EXPECT_EQ(image.imageID, image.url.filename() == "outapp.bin" ? ID::hcpu : ID::ota);
    }
}

// With no ini and no common OTA image, nothing decides, so the plan falls back to nor in force
// mode.
TEST_F(PackageTree, MissingControlFileAndIniStillGiveAPlan) {
    put("outapp.bin");
    const auto result = info();
    EXPECT_EQ(result.cpuMode, std::nullopt);
    EXPECT_EQ(result.flashType, std::nullopt);
    EXPECT_FALSE(result.hasOutcomOta);
    EXPECT_EQ(result.plan, (SicheDFUPlan{Target::nor, Mode::force}));
    ASSERT_EQ(result.imageFiles.size(), 1u);
}

// A key with an empty value is kept as an empty string rather than absent. The empty CPU mode then
// falls through to device type 4, which gives norExt.
TEST_F(PackageTree, EmptyIniValueIsPresent) {
    put("ota.ini", "cpu_mode=\n");
    const auto result = info(4);
    EXPECT_EQ(result.cpuMode, "");
    EXPECT_EQ(result.plan, (SicheDFUPlan{Target::norExt, Mode::normal}));
}

// Neither a dot-file nor a file under a dot-folder is listed.
TEST_F(PackageTree, HiddenFilesAreSkipped) {
    put(".outapp.bin");
    put(".hidden/outapp.bin");
    EXPECT_TRUE(info().imageFiles.empty());
}

// An "ota" subfolder that holds ctrl_packet.bin becomes the package root. Its ini and files are
// used, and the top-level ini and outfont.bin are ignored, which leaves the control file and the
// patch as the two images.
TEST_F(PackageTree, NestedOtaFolderWithControlFileBecomesTheRoot) {
    put("ota/ctrl_packet.bin");
    put("ota/outlcpu_patch.bin");
    put("ota/ota.ini", "flash_type=nand\n");
    put("outfont.bin");  // outside the root: not listed
    put("ota.ini", "cpu_mode=SF561\n");
    const auto result = info(8);
    EXPECT_EQ(result.directoryURL, dir_ / "ota");
    EXPECT_EQ(result.cpuMode, std::nullopt);
    EXPECT_EQ(result.flashType, "nand");
    ASSERT_EQ(result.imageFiles.size(), 2u);
    for (const auto& image : result.imageFiles) EXPECT_NE(image.imageID, ID::font);
}

// A control file at the top keeps the given directory as root. The nested "ota" folder is then
// neither adopted nor searched.
TEST_F(PackageTree, ControlFileAtTheTopKeepsTheGivenDirectory) {
    put("ctrl_packet.bin");
    put("ota/outapp.bin");
    const auto result = info();
    EXPECT_EQ(result.directoryURL, dir_);
    ASSERT_EQ(result.imageFiles.size(), 1u);
    EXPECT_EQ(result.imageFiles[0].imageID, ID::ctrl);
    // Nested folders are not walked.
    EXPECT_EQ(result.imageFiles[0].url, dir_ / "ctrl_packet.bin");
}

TEST_F(PackageTree, NotADirectoryIsRefused) {
    const auto file = put("package.zip");
    // A regular file and a missing path both fail with the same vendor error.
    for (const auto& path : {file, dir_ / "missing"}) {
        try {
            SicheDFUPlanner::packageInfo(path, std::nullopt, *SicheDFUPlanner::defaultFileManager());
            // This line is reached only when packageInfo returns instead of throwing.
            ADD_FAILURE() << path;
        } catch (const QZBLEError& error) {
            EXPECT_EQ(error, QZBLEError::vendorFailed("Siche OTA path must be an unpacked directory"));
        }
    }
}

TEST_F(PackageTree, IniThatIsNotUtf8FailsThePackage) {
    // These value bytes are not valid UTF-8, so reading the package throws instead of keeping a
    // garbled CPU mode.
    put("ota.ini", std::string("cpu_mode=\xff\xfe\n"));
    EXPECT_THROW(info(), std::exception);
}

}  // namespace
}  // namespace qzble
