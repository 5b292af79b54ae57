"""Drives the live console of `applet-host serve` in headless Chromium.

Usage: console_browser.py URL PROFILE_DIR SCENARIO_OUT SCREENSHOT_OUT [TRACE_OUT]

Loads the page, sends "Init" and "WillStartDownload" from the form, reloads
the page while the first-download dialog is open and finds the dialog and its
answers again, answers it with its button and waits for "StartDownload" to
appear in the sequence view; then saves the session's scenario and its trace
as the page offers them. Prints one line per step; exits non-zero at the
first thing that does not happen.
"""
import sys

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions as ec
from selenium.webdriver.support.ui import Select, WebDriverWait

import headless_chromium


def main():
    url, profile, scenario_out, screenshot_out = sys.argv[1:5]
    trace_out = sys.argv[5] if len(sys.argv) > 5 else None
    driver = headless_chromium.start(profile)
    # Bounds on a page that never answers, not measures of speed.
    wait = WebDriverWait(driver, 60)
    try:
        driver.get(url)
        wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready"))
        wait.until(ec.text_to_be_present_in_element((By.ID, "status"), "connected"))
        print("page loaded", flush=True)

        def send(name):
            field = driver.find_element(By.ID, "name")
            field.clear()
            field.send_keys(name)
            driver.execute_script("arguments[0].dispatchEvent(new Event('change'))", field)
            driver.find_element(By.ID, "send").click()
            wait.until(ec.text_to_be_present_in_element((By.ID, "last"), name + " \u21d2"))
            print("sent " + name + ": " + driver.find_element(By.ID, "last").text, flush=True)

        send("Init")
        wait.until(ec.presence_of_element_located(
            (By.CSS_SELECTOR, "#sequence .arrow[data-message='INIT']")))
        driver.find_element(By.ID, "title").send_keys("A first download")
        send("WillStartDownload")
        wait.until(ec.text_to_be_present_in_element(
            (By.CSS_SELECTOR, "#sequence .band"), "A first download"))
        print("band drawn: A first download", flush=True)
        button = wait.until(ec.element_to_be_clickable(
            (By.CSS_SELECTOR, "#dialogs button[data-dialog='ShowNoAssetDownloadedDialog']"
                              "[data-answer='Download']")))
        print("dialog shown: ShowNoAssetDownloadedDialog", flush=True)

        # A reload rebuilds the page from the server: the open dialog, its
        # answers, the panel's state and the sequence.
        session = driver.find_element(By.TAG_NAME, "body").get_attribute("data-session")
        driver.refresh()
        wait.until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready"))
        button = wait.until(ec.element_to_be_clickable(
            (By.CSS_SELECTOR, "#dialogs button[data-dialog='ShowNoAssetDownloadedDialog']"
                              "[data-answer='Download']")))
        if "No dialog is open" in driver.find_element(By.ID, "dialogs").text:
            raise SystemExit("after the reload: 'No dialog is open' beside an open dialog")
        if driver.find_element(By.TAG_NAME, "body").get_attribute("data-session") != session:
            raise SystemExit("after the reload: another session")
        wait.until(ec.presence_of_element_located(
            (By.CSS_SELECTOR, "#sequence .arrow[data-message='ShowNoAssetDownloadedDialog']")))
        wait.until(ec.text_to_be_present_in_element(
            (By.CSS_SELECTOR, "#sequence .band"), "A first download"))
        wait.until(ec.text_to_be_present_in_element((By.ID, "history"), "WillStartDownload"))
        print("reloaded: dialog, sequence and history rebuilt", flush=True)
        button.click()
        arrow = wait.until(ec.presence_of_element_located(
            (By.CSS_SELECTOR, "#sequence .arrow[data-message='StartDownload']")))
        print("arrow drawn: StartDownload", flush=True)
        wait.until(lambda d: "AST-1" in d.find_element(By.ID, "state").get_attribute("data-downloads"))
        print("state: downloads " + driver.find_element(By.ID, "state")
              .get_attribute("data-downloads"), flush=True)
        # The detail of an arrow, as a person clicks it.
        driver.execute_script("arguments[0].dispatchEvent(new MouseEvent('click', {bubbles: true}))",
                              arrow)
        wait.until(ec.text_to_be_present_in_element((By.ID, "detail"), "Authorization"))
        print("detail: the order's payload", flush=True)
        # How long a delivery took, from the trace.
        delivery = driver.find_element(
            By.CSS_SELECTOR, "#sequence .arrow.delivery[data-message='WillStartDownload']")
        driver.execute_script("arguments[0].dispatchEvent(new MouseEvent('click', {bubbles: true}))",
                              delivery)
        wait.until(ec.text_to_be_present_in_element((By.ID, "detail"), "\ntook "))
        print("detail: took " + driver.find_element(By.ID, "detail").text.split("\ntook ")[1],
              flush=True)
        driver.save_screenshot(screenshot_out)

        # The first message sent, sent again from the history.
        driver.find_element(By.CSS_SELECTOR, "#history button[data-again='1']").click()
        wait.until(lambda d: len(d.find_elements(
            By.CSS_SELECTOR, "#sequence .arrow.delivery[data-message='Init']")) == 2)
        wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#history li")) == 4)
        print("sent again: Init", flush=True)

        # A world preset of --world FILE, chosen from the page.
        Select(driver.find_element(By.ID, "preset")).select_by_value("storage-full")
        wait.until(ec.text_to_be_present_in_element((By.ID, "state"), "file sync paused"))
        print("preset: storage-full, file sync paused", flush=True)

        # What the page's download link gives, fetched by the page itself.
        text = driver.execute_async_script(
            "var done = arguments[arguments.length - 1];"
            "fetch(document.getElementById('download-scenario').href)"
            ".then(function (r) { return r.text(); }).then(done);")
        with open(scenario_out, "w", encoding="utf-8") as out:
            out.write(text)
        print("scenario saved", flush=True)
        if trace_out:
            text = driver.execute_async_script(
                "var done = arguments[arguments.length - 1];"
                "fetch(document.getElementById('download-trace').href)"
                ".then(function (r) { return r.text(); }).then(done);")
            with open(trace_out, "w", encoding="utf-8") as out:
                out.write(text)
            print("trace saved", flush=True)
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
