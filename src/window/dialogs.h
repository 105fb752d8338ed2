// Copyright (c) 2026 The Ostrel Upgrade Tool developers.
// SPDX-License-Identifier: MIT
//
// The window's modal questions, message boxes, file choosers and modal windows behind
// one small interface, so that a test can answer them. Window's thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

class QDialog;
class QWidget;

namespace ostrel::window {

// One file chooser: its filter entries ("CSV File (*.csv)") and default suffix.
struct FileChooser
{
    QString caption;
    QStringList filters;
    QString defaultSuffix;
};

class Dialogs
{
public:
    virtual ~Dialogs() = default;
    // The chosen file's full name; unset when cancelled.
    [[nodiscard]] virtual std::optional<std::string> openFile(QWidget* parent,
                                                              const FileChooser& chooser) = 0;
    [[nodiscard]] virtual std::optional<std::string> saveFile(QWidget* parent,
                                                              const FileChooser& chooser) = 0;
    // True for OK.
    [[nodiscard]] virtual bool askOkCancel(QWidget* parent, const QString& title,
                                           const QString& text) = 0;
    virtual void showError(QWidget* parent, const QString& title, const QString& text) = 0;
    // Shows a modal window built by the caller and returns when it is closed.
    virtual void showModal(QDialog& dialog) = 0;
};

// The real ones: Qt's file dialogs, message boxes and QDialog::exec.
class QtDialogs final : public Dialogs
{
public:
    std::optional<std::string> openFile(QWidget* parent, const FileChooser& chooser) override;
    std::optional<std::string> saveFile(QWidget* parent, const FileChooser& chooser) override;
    bool askOkCancel(QWidget* parent, const QString& title, const QString& text) override;
    void showError(QWidget* parent, const QString& title, const QString& text) override;
    void showModal(QDialog& dialog) override;
};

} // namespace ostrel::window
