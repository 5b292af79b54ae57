"""Saved work in the console page: a trace opened with `applet-host serve FILE`,
stepped through in headless Chromium.

Usage: console_saved.py URL PROFILE_DIR SCREENSHOT_OUT

Steps forward three times (Init, WillStartDownload, the answer to its
dialog), then back one step: the page comes back with a session that has
delivered the first two steps only, the dialog open again and its answer not
sent. Then goes on live from there and sends Search itself. Prints one line
per step; exits non-zero at the first thing that does not happen.
"""
import sys

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as ec
from selenium.webdriver.support.ui import WebDriverWait

import headless_chromium


def main():
    url, profile, screenshot_out = sys.argv[1:4]
    driver = headless_chromium.start(profile)
    # Bounds on a page that never answers, not measures of speed.
    wait = WebDriverWait(driver, 60)
    try:
        driver.get(url)
        wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready"))
        wait.until(ec.text_to_be_present_in_element((By.ID, "plan-where"), "At step 0 of"))
        print("opened: " + driver.find_element(By.ID, "plan-where").text, flush=True)

        def where(text):
            wait.until(ec.text_to_be_present_in_element((By.ID, "plan-where"), text))

        def arrows(name):
            return len(driver.find_elements(
                By.CSS_SELECTOR, "#sequence .arrow.delivery[data-message='%s']" % name))

        for step, name in ((1, "Init"), (2, "WillStartDownload"),
                           (3, "AlertResponseDownloadVantleAsset")):
            wait.until(ec.element_to_be_clickable((By.ID, "plan-forward"))).click()
            where("At step %d of" % step)
            wait.until(lambda d: arrows(name) == 1)
            print("forward: step %d, %s" % (step, name), flush=True)
        if "No dialog is open" not in driver.find_element(By.ID, "dialogs").text:
            raise SystemExit("the dialog is still open after its answer")

        session = driver.find_element(By.TAG_NAME, "body").get_attribute("data-session")
        wait.until(ec.element_to_be_clickable((By.ID, "plan-back"))).click()
        # A new session, and the page with it.
        wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-session")
                   not in (None, "", session))
        where("At step 2 of")
        wait.until(lambda d: arrows("WillStartDownload") == 1)
        wait.until(ec.presence_of_element_located(
            (By.CSS_SELECTOR, "#dialogs button[data-dialog='ShowNoAssetDownloadedDialog']")))
        if arrows("AlertResponseDownloadVantleAsset"):
            raise SystemExit("after the step back, the answer is still in the sequence")
        print("back: step 2, the dialog open again", flush=True)
        driver.save_screenshot(screenshot_out)

        wait.until(ec.element_to_be_clickable((By.ID, "plan-live"))).click()
        where("Live after step 2 of")
        field = driver.find_element(By.ID, "name")
        field.clear()
        field.send_keys("Search")
        driver.execute_script("arguments[0].dispatchEvent(new Event('change'))", field)
        driver.find_element(By.ID, "send").click()
        wait.until(ec.text_to_be_present_in_element((By.ID, "last"), "Search \u21d2"))
        wait.until(lambda d: arrows("Search") == 1)
        print("live: Search sent", flush=True)
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
