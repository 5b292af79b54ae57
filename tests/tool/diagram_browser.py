"""Scrolls and clicks the sequence diagram in headless Chromium.

Usage: diagram_browser.py PAGE PROFILE_DIR

Scrolls the diagram far down, then clicks the arrow of the run of
"LocalizeData"; prints one JSON object: where the lifeline headers and the
scrolled area are on the screen, and what the detail then says.
"""
import json
import sys

from selenium.webdriver.common.by import By

import headless_chromium


def main():
    page, profile = sys.argv[1:3]
    driver = headless_chromium.start(profile)
    try:
        driver.get("file://" + page)
        main_area = driver.find_element(By.ID, "diagrams")
        driver.execute_script("arguments[0].scrollTop = 2000", main_area)
        result = driver.execute_script(
            "var heads = document.querySelector('#diagrams .heads').getBoundingClientRect();"
            "var area = arguments[0].getBoundingClientRect();"
            "return {headsTop: heads.top, areaTop: area.top, scrolled: arguments[0].scrollTop};",
            main_area)
        driver.execute_script("arguments[0].scrollTop = 0", main_area)
        arrow = driver.find_element(By.CSS_SELECTOR, ".arrow[data-message='LocalizeData']")
        driver.execute_script(
            "arguments[0].dispatchEvent(new MouseEvent('click', {bubbles: true}))", arrow)
        result["detailTitle"] = driver.find_element(By.ID, "detail-title").text
        result["detail"] = driver.find_element(By.ID, "detail-body").text
        result["detailShown"] = driver.find_element(By.ID, "detail").is_displayed()
        print(json.dumps(result))
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
