#pragma once
// The set-up shared by the tests that drive the list page inside the main window: the program's
// one application, the data module on a new database (ConclusionFixture) with "Эксперт Один"
// (id 1) logged on, and the main window shown with the list page as its page.
// Header only: it is compiled just into the programs that include it.

#include "ConclusionRows.h"
#include "DataFixture.h"
#include "TestApplication.h"

#include "CommonQV.h"
#include "uFormList.h"
#include "uFormMain.h"

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>
#include <memory>

namespace qvtest {

// The one application of a test program, made on first use with programName as its name.
inline QApplication& ProgramApp(const char* programName) {
    return TestApplication<QApplication>(programName);
}

inline QString U(const char* s) {
    return QString::fromUtf8(s);
}

// The expert logged on, and another one.
inline const QString kMe = QString::fromUtf8("Эксперт Один");
inline const QString kOther = QString::fromUtf8("Эксперт Два");

class MainWindowFixture : public ConclusionFixture {
protected:
    // programName: a string literal, the name of the application.
    explicit MainWindowFixture(const char* programName) : programName_(programName) {}

    void SetUp() override {
        ProgramApp(programName_);
        ConclusionFixture::SetUp();
        if (HasFatalFailure())
            return;
        CurrentUserName = kMe;
        CurrentUserId = 1;
    }
    void TearDown() override {
        form.reset();
        MainFormParts() = {};
        ConclusionFixture::TearDown();
    }

    // Makes and shows the main window (1000 x 700) and waits until it is on the screen with the
    // list page made.
    void ShowMainWindow() {
        form = std::make_unique<TfMainForm>();
        form->resize(1000, 700);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        QCoreApplication::processEvents();
        ASSERT_NE(FormList, nullptr);
    }

    // The places (first strings) of the error events written so far, in order.
    QStringList ErrorPlaces() const {
        QStringList places;
        for (const auto& record : EventsWithId(EventId::Error))
            places << record.strings.value(0);
        return places;
    }

    std::unique_ptr<TfMainForm> form;

private:
    const char* programName_;
};

} // namespace qvtest
