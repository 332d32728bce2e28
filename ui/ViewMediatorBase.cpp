#include "ui/ViewMediatorBase.h"

ViewMediatorBase::ViewMediatorBase(ViewMediatorNeighbours& neighbours) : neighbours_(neighbours) {}

ViewMediatorBase::~ViewMediatorBase() = default;

void ViewMediatorBase::quit() {}

void ViewMediatorBase::showSignIn() {}

std::string ViewMediatorBase::getLocalizedString(const std::string& /*key*/) { return ""; }

void ViewMediatorBase::showWindow(const std::string& /*title*/) {}

void ViewMediatorBase::hideWindow() {}

void ViewMediatorBase::setProxyCredentials(const std::string& /*user*/,
                                           const std::string& /*password*/) {}
