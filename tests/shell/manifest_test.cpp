/*
 * Checks the embedded manifest against literal values, then feeds hand-written JSON to the parser
 * to tell two failures apart: text that parse_manifest rejects, and a manifest that parses but
 * makes setup_app fail for want of a "main" window.
 */
#include "shell/manifest.h"

#include <gtest/gtest.h>

#include "base/runtime.h"
#include "shell/ipc.h"
#include "support/temp_home.h"

namespace sessalink::shell {
namespace {

TEST(ManifestTest, EmbeddedManifestDeclaresTheMainWindowAndScopes) {
    auto manifest = load_embedded_manifest();
    ASSERT_TRUE(manifest) << manifest.error();
    const WindowConfig* main = manifest->window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->title, "Sessalink");
    EXPECT_EQ(main->width, 1280);
    EXPECT_EQ(main->height, 800);
    EXPECT_EQ(manifest->version, "0.1.47");
    EXPECT_EQ(manifest->identifier, "com.sessalink.desktop");
    // These sizes are exact, so adding or removing a permission or an allowed URL means updating
    // the number here.
    EXPECT_EQ(manifest->permissions.size(), 18u);
    EXPECT_EQ(manifest->http_allow.size(), 4u);
    EXPECT_EQ(manifest->update_pubkey.size(), 152u);
    EXPECT_EQ(manifest->sql_preload, std::vector<std::string>{"sqlite:sessalink.db"});
}

TEST(ManifestTest, StartFailsWithoutAMainWindow) {
    TempHome home;
    // The one window is labelled "other", so parsing succeeds and the error comes from setup_app.
    auto manifest = parse_manifest(R"({"productName":"Sessalink Desktop","version":"0.1.47",
        "identifier":"com.sessalink.desktop","windows":[{"label":"other"}]})");
    ASSERT_TRUE(manifest) << manifest.error();
    commands::CommandRouter router(runtime().get_executor(), commands::command_table());
    Ipc ipc(*manifest, router, std::make_shared<ShellAppHandle>());
    auto started = setup_app(ipc);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Main window not found");
}

TEST(ManifestTest, MalformedManifestIsAnError) {
    EXPECT_FALSE(parse_manifest("{"));
    // Well-formed JSON can fail too: this has no version or identifier and an empty window list.
    EXPECT_FALSE(parse_manifest(R"({"windows":[]})"));
}

}  // namespace
}  // namespace sessalink::shell
