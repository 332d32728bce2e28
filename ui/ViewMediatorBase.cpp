#include "ui/ViewMediatorBase.h"

ViewMediatorBase::ViewMediatorBase() = default;

ViewMediatorBase::~ViewMediatorBase() = default;

void ViewMediatorBase::quit() {}

void ViewMediatorBase::showSignIn() {}

std::string ViewMediatorBase::getLocalizedString(const std::string& /*key*/) { return ""; }

void ViewMediatorBase::showWindow(const std::string& /*title*/) {}

void ViewMediatorBase::hideWindow() {}

void ViewMediatorBase::setProxyCredentials(const std::string& /*user*/,
                                           const std::string& /*password*/) {}
