/*
 * Forwards every HtmlView operation to a WebViewDelegate that exists only after a successful
 * createHtmlView. Each call checks for the delegate first, answering false or doing nothing
 * without it, and the destructor lets the delegate delete its web view.
 */
#include "ui/HtmlView.h"

#include "ui/WebViewDelegate.h"

HtmlView::HtmlView() = default;

HtmlView::~HtmlView() {
  if (delegate_) delegate_->deleteWebView();
}

bool HtmlView::createHtmlView(const HtmlViewInitData& data) {
  auto delegate = std::make_unique<WebViewDelegate>();
  // The delegate is kept only if its web view was made; after a failure the view stays uncreated
  // and later calls keep answering false.
  if (!delegate->createWebView(data)) return false;
  delegate_ = std::move(delegate);
  // Without a URL the creation succeeds at once. With one, the result is whether setUrl started
  // the load, and the delegate is kept either way.
  return data.url.empty() || delegate_->setUrl(data.url);
}

bool HtmlView::setUrl(const std::string& url) { return delegate_ && delegate_->setUrl(url); }

bool HtmlView::sendMessageToView(const std::string& name, const std::string& data) {
  return delegate_ && delegate_->sendMessageToView(name, data);
}

bool HtmlView::showView() { return delegate_ && delegate_->showView(true); }

bool HtmlView::hideView() { return delegate_ && delegate_->showView(false); }

void HtmlView::ResizeView(int width, int height, int x, int y) {
  // The delegate takes position before size, so the arguments are reordered here.
  if (delegate_) delegate_->resizeView(x, y, width, height);
}

void HtmlView::setAuthProxy(const std::string& user, const std::string& password) {
  if (delegate_) delegate_->setAuthProxy(user, password);
}

void* HtmlView::getWebView() const { return delegate_ ? delegate_->getWebView() : nullptr; }

std::string HtmlView::currentUrl() const { return delegate_ ? delegate_->currentUrl() : ""; }
