#pragma once
// The set-up shared by the tests of the administration pages inside the main window: the
// start-up fixture with the identity written, the database prepared as at a first start and the
// data module opened over it, and the main window made with the administration pages.
// Header only: it is compiled just into the programs that include it.

#include "StartupFixture.h"

#include "AdminPages.h"
#include "CommonQV.h"
#include "uDataQV.h"
#include "uFormMain.h"

#include <gtest/gtest.h>
#include <memory>

namespace shelltest {

class AdminPagesFixture : public StartupFixture {
protected:
    void TearDown() override {
        form.reset();
        MainFormParts() = TMainFormParts();
        dm.reset();
        StartupFixture::TearDown();
    }

    // Writes the identity, prepares the database and opens the data module over it; a failed
    // assertion when the program would start in blocked mode.
    void OpenDatabase() {
        WriteIdentity();
        PrepareDatabase();
        dm = OpenDM();
        ASSERT_FALSE(BlockedMode);
    }
    // Registers the administration pages and shows the main window; the questions asked and the
    // events written so far are forgotten.
    void ShowMainWindow() {
        RegisterAdminPages();
        form = std::make_unique<TfMainForm>();
        form->show();
        prompter.Clear();
        ClearEvents();
    }

    std::unique_ptr<TDM> dm;
    std::unique_ptr<TfMainForm> form;
};

} // namespace shelltest
