#pragma once
// The real main window for end-to-end runs: wired to chosen ports, a recording error display and
// an observer of every frame it shows; driven the way a person does it.

#include "Clicks.h"
#include "Unit1.h"
#include "WindowStandIns.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

struct ClientWindow {
    std::shared_ptr<RecordingErrorDisplay> errors = std::make_shared<RecordingErrorDisplay>();
    std::vector<std::vector<std::uint8_t>> framesShown;
    std::unique_ptr<TForm1> form;

    explicit ClientWindow(TForm1Environment environment)
    {
        environment.errorDisplay = errors;
        environment.frameShown = [this](std::span<const std::uint8_t> frame) {
            framesShown.emplace_back(frame.begin(), frame.end());
        };
        form = std::make_unique<TForm1>(nullptr, std::move(environment));
        form->show();
    }

    void Start(const std::string& host, TTransferMode mode)
    {
        // Typed over the host field's text, which is selected when the window opens.
        QTest::keyClicks(form->Edit1, QString::fromStdString(host));
        form->ComboBox1->setCurrentIndex(mode);
        QTest::mouseClick(form->btnStart, Qt::LeftButton);
    }

    // Returns once Stop's records have left and the endpoint is closed (or a send failed).
    void Stop() { ClickAndSettle(*form, form->btnStop); }
};
