#!/usr/bin/python3
"""The page of `texhost serve` in a real browser (headless Chromium through
Selenium): every widget has its control, a slider and a sub-type move the
preview, and the preview has, pixel for pixel, the image of the PNG file
that `texhost render` writes for the same settings.

    serve_page_test.py --texhost build/host/texhost --plugin-dir build/plugins
                       [--screenshot docs/serve.png]

With --screenshot it also saves a picture of the page (the README's).
"""
import argparse
import base64
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print('FAIL:', what, file=sys.stderr)


def png_pixels(data):
    """Width, height, bit depth, colour type and the unfiltered rows of a
    non-interlaced PNG: enough to compare two images sample by sample."""
    assert data[:8] == b'\x89PNG\r\n\x1a\n', 'not a PNG'
    pos, idat = 8, b''
    while pos < len(data):
        n = int.from_bytes(data[pos:pos + 4], 'big')
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        if kind == b'IHDR':
            width, height = int.from_bytes(body[0:4], 'big'), int.from_bytes(body[4:8], 'big')
            depth, colour, interlace = body[8], body[9], body[12]
            assert interlace == 0
        elif kind == b'IDAT':
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    bpp = max(1, depth // 8 * {0: 1, 2: 3, 4: 2, 6: 4}[colour])
    stride = (len(raw) // height) - 1
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, depth, colour, b''.join(rows)


def start_server(texhost, plugin_dir):
    server = subprocess.Popen([texhost, 'serve', '--port', '0', '--plugin-dir', plugin_dir],
                              stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    if 'http://' not in line:
        server.kill()
        sys.exit('texhost serve did not start: ' + line)
    return server, line.split()[2]


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    # Headless, as root, and with nothing that reaches out to the network.
    for flag in ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic',
                 '--no-first-run', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync',
                 '--user-data-dir=' + profile, '--window-size=1360,980',
                 '--hide-scrollbars', '--force-device-scale-factor=1']:
        options.add_argument(flag)
    return webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)


def preview_number(driver):
    n = driver.find_element(By.ID, 'preview').get_attribute('data-request')
    return int(n) if n else 0


def wait_for_new_preview(driver, after):
    """Waits until an image newer than request `after` is shown and no
    change is waiting or on its way, so that the image is the newest state."""
    WebDriverWait(driver, 20).until(lambda d: preview_number(d) > after and d.execute_script(
        'return inflight === null && !pending && !timer'))
    return preview_number(driver)


def preview_bytes(driver):
    """The bytes of the image on screen, and the command-line arguments of the
    state it shows."""
    img = driver.find_element(By.ID, 'preview')
    data = driver.execute_async_script('''
        const done = arguments[arguments.length - 1];
        fetch(arguments[0].src).then((r) => r.arrayBuffer()).then((b) => {
            let s = '';
            new Uint8Array(b).forEach((c) => { s += String.fromCharCode(c); });
            done(btoa(s));
        });''', img)
    return base64.b64decode(data), json.loads(img.get_attribute('data-args'))


def cli_pixels(texhost, plugin_dir, args, tmp, recipe=None):
    """The image of the file texhost render writes for the page's arguments
    (with --recipe look.json, the recipe the page shows written there)."""
    out = os.path.join(tmp, 'cli.png')
    args = [out if a == 'preview.png' else a for a in args]
    if recipe is not None:
        with open(os.path.join(tmp, 'look.json'), 'w') as f:
            f.write(recipe)
    subprocess.run([texhost] + args + ['--plugin-dir', plugin_dir, '--quiet'], check=True,
                   cwd=tmp)
    with open(out, 'rb') as f:
        return png_pixels(f.read())


def page_recipe(driver):
    return driver.find_element(By.ID, 'preview').get_attribute('data-recipe')


def same_as_cli(driver, a, tmp, what):
    """The image on screen is the one texhost render writes for the command
    (and recipe) the page shows."""
    data, args = preview_bytes(driver)
    check(png_pixels(data) == cli_pixels(a.texhost, a.plugin_dir, args, tmp, page_recipe(driver)),
          what + ': the preview differs from texhost render ' + ' '.join(args))
    return data, args


def check_ramp_editor(driver, a, url, tmp):
    """A ramp preset and a stop added and dragged change the image; each is
    the command line's image of what the page shows."""
    driver.get('about:blank')
    driver.get(url + '#plugin=pellosca&view=albedo')
    n = wait_for_new_preview(driver, 0)
    first, args = same_as_cli(driver, a, tmp, 'marble in its ramp')
    check(args[args.index('--ramp') + 1] == 'white_marble', 'not in its own ramp: ' + str(args))
    Select(driver.find_element(By.ID, 'ramp-preset')).select_by_value('green_marble')
    n = wait_for_new_preview(driver, n)
    green, args = same_as_cli(driver, a, tmp, 'another ramp')
    check(png_pixels(green)[4] != png_pixels(first)[4], 'the ramp preset did not change the image')
    check(args[args.index('--ramp') + 1] == 'green_marble', 'the ramp is not in ' + str(args))
    bar = driver.find_element(By.ID, 'ramp-stops')
    ActionChains(driver).move_to_element_with_offset(bar, -bar.size['width'] // 3, 0).click().perform()
    n = wait_for_new_preview(driver, n)
    check(driver.execute_script('return currentLayer().ramp.stops.length') == 5, 'no stop was added')
    handle = driver.find_elements(By.CSS_SELECTOR, '#ramp-stops .stop')[4]
    ActionChains(driver).drag_and_drop_by_offset(handle, 60, 0).perform()
    wait_for_new_preview(driver, n)
    moved, args = same_as_cli(driver, a, tmp, 'a stop added and dragged')
    check('--recipe' in args and 'stops' in page_recipe(driver), 'the edited ramp is not in the recipe')
    check(png_pixels(moved)[4] != png_pixels(green)[4], 'the edited ramp did not change the image')


def check_layers_and_errors(driver, a, url, tmp):
    """Layers added, blended, masked and reordered change the image, which
    stays the command line's; a value out of range keeps the last good image
    and command and marks its field."""
    n = preview_number(driver)
    before, _ = preview_bytes(driver)
    Select(driver.find_element(By.ID, 'add-plugin')).select_by_value('harvoske')
    driver.find_element(By.ID, 'add-layer').click()
    n = wait_for_new_preview(driver, n)
    two, args = same_as_cli(driver, a, tmp, 'a second layer')
    recipe = json.loads(page_recipe(driver))
    check(len(recipe.get('material', {}).get('layers', [])) == 2, 'no material of two layers: ' + str(recipe))
    check(png_pixels(two)[4] != png_pixels(before)[4], 'the second layer did not change the image')
    Select(driver.find_element(By.CSS_SELECTOR, '[data-layer="1"] .layer-blend')).select_by_value('screen')
    n = wait_for_new_preview(driver, n)
    screened, _ = same_as_cli(driver, a, tmp, 'a blend mode')
    check(png_pixels(screened)[4] != png_pixels(two)[4], 'the blend mode did not change the image')
    Select(driver.find_element(By.CSS_SELECTOR, '[data-layer="1"] .layer-mask')).select_by_index(1)
    n = wait_for_new_preview(driver, n)
    same_as_cli(driver, a, tmp, 'a mask')
    check(json.loads(page_recipe(driver))['material']['layers'][1].get('mask'), 'the mask is not in the recipe')
    driver.find_element(By.CSS_SELECTOR, '[data-layer="1"] .layer-buttons button').click()   # up
    n = wait_for_new_preview(driver, n)
    same_as_cli(driver, a, tmp, 'layers reordered')
    check(json.loads(page_recipe(driver))['material']['layers'][0]['plugin'] == 'harvoske',
          'the layers were not reordered')

    # A value out of range: not rendered, the field marked, the command kept.
    command = driver.find_element(By.ID, 'command').text
    box = driver.find_element(By.CSS_SELECTOR, 'input[type=number][data-label="Noise Size"]')
    box.clear()
    box.send_keys('9')
    time.sleep(0.5)
    check(preview_number(driver) == n, 'a value out of range was rendered')
    check('invalid' in box.get_attribute('class'), 'the field out of range is not marked')
    check(driver.find_element(By.ID, 'command').text == command, 'the command changed to one that fails')
    check('not rendered' in driver.find_element(By.ID, 'message').text, 'no message for the bad value')
    box.clear()
    box.send_keys('0.5')
    n = wait_for_new_preview(driver, n)
    check('invalid' not in box.get_attribute('class'), 'the mended field is still marked')


def check_hints_and_shapes(driver, a, url, tmp):
    """Option numbers are menus and wide ranges log sliders; the sphere is lit
    on a neutral background and the terrain seen obliquely."""
    driver.get('about:blank')
    driver.get(url + '#plugin=vamorela&shape=sphere&view=lit')
    n = wait_for_new_preview(driver, 0)
    menu = driver.find_elements(By.CSS_SELECTOR, 'select[data-label="Bevel Type"] option')
    check([o.text for o in menu] == ['Curved', 'Straight'], 'Bevel Type is not a menu of its choices')
    check(driver.find_element(By.CSS_SELECTOR, 'input[type=range][data-label="Turbulance"]')
          .get_attribute('data-scale') == 'log', 'Turbulance has no logarithmic slider')
    check(driver.find_element(By.ID, 'plugin').get_attribute('value') == 'vamorela' and
          'bricks (Vamorela)' in driver.find_element(By.ID, 'plugin').text, 'the menu does not show the kind')
    sphere, _ = same_as_cli(driver, a, tmp, 'the lit sphere')
    w, h, depth, colour, rows = png_pixels(sphere)
    check(colour == 2 and rows[:3] == bytes([128, 128, 128]), 'the sphere is not on a neutral background')
    Select(driver.find_element(By.ID, 'shape')).select_by_value('terrain')
    wait_for_new_preview(driver, n)
    _, args = same_as_cli(driver, a, tmp, 'the terrain')
    check(args[args.index('--camera') + 1] == 'oblique', 'the terrain is not seen obliquely: ' + str(args))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--texhost', required=True)
    ap.add_argument('--plugin-dir', required=True)
    ap.add_argument('--screenshot')
    a = ap.parse_args()
    a.texhost = os.path.abspath(a.texhost)
    a.plugin_dir = os.path.abspath(a.plugin_dir)

    started = time.time()
    server, url = start_server(a.texhost, a.plugin_dir)
    with tempfile.TemporaryDirectory() as tmp:
        driver = start_browser(os.path.join(tmp, 'profile'))
        try:
            table = json.load(urllib.request.urlopen(url + 'api/plugins'))
            marble = next(p for p in table['plugins'] if p['id'] == 'pellosca')

            driver.get(url + '#plugin=pellosca')
            first = wait_for_new_preview(driver, 0)
            for id_ in ['plugin', 'stype', 'shape', 'preview']:
                check(driver.find_elements(By.ID, id_), 'no element #' + id_)

            # Every widget has its control, carrying its exact label.
            for w in marble['widgets']:
                found = driver.find_elements(By.CSS_SELECTOR, '#controls [data-index="%d"]' % w['index'])
                check(found, 'no control for widget %d "%s"' % (w['index'], w['label']))
                for c in found:
                    check(c.get_attribute('data-label') == w['label'],
                          'widget %d: data-label %r, label %r' % (w['index'], c.get_attribute('data-label'), w['label']))
                kinds = sorted(c.get_attribute('type') or 'caption' for c in found)
                expected = {'float': ['number', 'range'], 'int': ['number', 'range'],
                            'toggle': ['checkbox'], 'label': ['caption']}[w['kind']]
                check(kinds == expected, 'widget "%s": controls %s' % (w['label'], kinds))
                if w['tip']:
                    check(all(c.get_attribute('title') == w['tip'] for c in found),
                          'widget "%s" without its tip' % w['label'])

            before, args0 = preview_bytes(driver)
            check(png_pixels(before) == cli_pixels(a.texhost, a.plugin_dir, args0, tmp),
                  'the first preview differs from texhost render ' + ' '.join(args0))

            # Move the "Turbulance" slider, then choose the sub-type "Rings".
            slider = driver.find_element(By.CSS_SELECTOR, 'input[type=range][data-label="Turbulance"]')
            ActionChains(driver).move_to_element_with_offset(slider, slider.size['width'] // 4, 0).click().perform()
            Select(driver.find_element(By.ID, 'stype')).select_by_visible_text('Rings')
            last = wait_for_new_preview(driver, first)
            after, args = preview_bytes(driver)
            check(png_pixels(after)[4] != png_pixels(before)[4], 'the preview did not change')
            check('--stype' in args and args[args.index('--stype') + 1] == 'Rings', 'sub-type not in ' + str(args))
            check(any(x.startswith('Turbulance=') for x in args), 'Turbulance not set in ' + str(args))
            number = driver.find_element(By.CSS_SELECTOR, 'input[type=number][data-label="Turbulance"]')
            check(('Turbulance=' + number.get_attribute('value')) in args,
                  'the number box does not follow the slider: ' + number.get_attribute('value'))
            check(png_pixels(after) == cli_pixels(a.texhost, a.plugin_dir, args, tmp),
                  'the preview differs from texhost render ' + ' '.join(args))
            check('#' in driver.current_url and 'stype=Rings' in driver.current_url,
                  'the URL does not hold the state: ' + driver.current_url)
            check('M samples/s' in driver.find_element(By.ID, 'stats').text, 'no render statistics')
            link = driver.current_url

            # The wheel zooms about the pointer and a drag pans; the image
            # is still the command line's for the view the page shows.
            img = driver.find_element(By.ID, 'preview')
            n = preview_number(driver)
            driver.execute_script('''
                const r = arguments[0].getBoundingClientRect();
                arguments[0].dispatchEvent(new WheelEvent('wheel', {deltaY: -150, bubbles: true,
                    cancelable: true, clientX: r.left + r.width / 4, clientY: r.top + r.height / 4}));
                ''', img)
            n = wait_for_new_preview(driver, n)
            ActionChains(driver).move_to_element(img).click_and_hold().move_by_offset(40, 25).release().perform()
            wait_for_new_preview(driver, n)
            zoomed, zoomed_args = preview_bytes(driver)
            extent = float(zoomed_args[zoomed_args.index('--extent') + 1])
            center = zoomed_args[zoomed_args.index('--center') + 1].split(',')
            check(extent < 4, 'the wheel did not zoom in: extent %g' % extent)
            check(float(center[0]) < 0 and float(center[1]) > 0,
                  'zoom to the upper left and a drag down-right should move the centre up-left: %s' % center)
            check(png_pixels(zoomed) == cli_pixels(a.texhost, a.plugin_dir, zoomed_args, tmp),
                  'the zoomed preview differs from texhost render ' + ' '.join(zoomed_args))

            # A parameter file from disk sets the controls.
            params = os.path.join(tmp, 'look.txt')
            with open(params, 'w') as f:
                f.write('# a look\nWidth = 0.25\nSeed = 9\n')
            n = preview_number(driver)
            driver.find_element(By.ID, 'load-params').send_keys(params)
            wait_for_new_preview(driver, n)
            width = driver.find_element(By.CSS_SELECTOR, 'input[type=number][data-label="Width"]')
            check(width.get_attribute('value') == '0.25', 'the parameter file did not set "Width"')
            check('Seed=9' in preview_bytes(driver)[1], 'the parameter file did not set "Seed"')

            # The URL reproduces the view in a fresh page.
            driver.get('about:blank')
            driver.get(link)
            wait_for_new_preview(driver, 0)
            again, args_again = preview_bytes(driver)
            check(png_pixels(again) == png_pixels(after) and args_again == args,
                  'the link does not reproduce the view')
            # A preset sets the values and its sub-type.
            driver.get(url + '#plugin=vamorela')
            n = wait_for_new_preview(driver, 0)
            Select(driver.find_element(By.ID, 'preset')).select_by_visible_text('running bond wall')
            wait_for_new_preview(driver, n)
            wall, args = preview_bytes(driver)
            check(Select(driver.find_element(By.ID, 'stype')).first_selected_option.text == '2D',
                  'the preset did not choose its sub-type')
            check('Z Size=0.5' in args, 'the preset values are not in ' + str(args))
            check(png_pixels(wall) == cli_pixels(a.texhost, a.plugin_dir, args, tmp),
                  'the preset preview differs from texhost render ' + ' '.join(args))

            # The tile switch: the preview becomes the command line's
            # tileable image, the URL keeps it, and the 2 x 2 view shows it.
            n = preview_number(driver)
            driver.find_element(By.ID, 'tileable').click()
            Select(driver.find_element(By.ID, 'seamless-method')).select_by_value('cut')
            n = wait_for_new_preview(driver, n)
            tiled, args = preview_bytes(driver)
            check('--tileable' in args and args[args.index('--seamless-method') + 1] == 'cut',
                  'the tile switch is not in ' + str(args))
            check('tileable=1' in driver.current_url and 'seamless_method=cut' in driver.current_url,
                  'the URL does not hold the tile: ' + driver.current_url)
            check(png_pixels(tiled) != png_pixels(wall), 'the tileable preview did not change')
            check(png_pixels(tiled) == cli_pixels(a.texhost, a.plugin_dir, args, tmp),
                  'the tileable preview differs from texhost render ' + ' '.join(args))
            driver.find_element(By.ID, 'tile-repeat').click()
            canvas = driver.find_element(By.ID, 'repeat')
            check(canvas.is_displayed() and not driver.find_element(By.ID, 'preview').is_displayed(),
                  'the 2 x 2 view is not shown in place of the preview')
            same = driver.execute_script('''
                const g = arguments[0].getContext('2d'), w = arguments[0].width, h = arguments[0].height;
                const a = g.getImageData(0, 0, w / 2, h / 2).data, b = g.getImageData(w / 2, h / 2, w / 2, h / 2).data;
                return w > 0 && a.length === b.length && a.every((v, i) => v === b[i]);''', canvas)
            check(same, 'the 2 x 2 view does not repeat the tile')
            driver.find_element(By.ID, 'tile-repeat').click()

            # The loop preview renders its frames and plays them.
            Select(driver.find_element(By.ID, 'loop-frames')).select_by_visible_text('12')
            driver.find_element(By.ID, 'loop-play').click()
            WebDriverWait(driver, 60).until(lambda d: 'looping' in d.find_element(By.ID, 'loop-status').text)
            loop = driver.find_element(By.ID, 'loop')
            check(loop.is_displayed() and driver.execute_script('return loop.frames.length') == 12,
                  'the loop preview does not play 12 frames')
            driver.find_element(By.ID, 'loop-play').click()
            check(driver.find_element(By.ID, 'preview').is_displayed(), 'the preview is not back after the loop')
            check_hints_and_shapes(driver, a, url, tmp)
            check_ramp_editor(driver, a, url, tmp)
            check_layers_and_errors(driver, a, url, tmp)
            if a.screenshot:
                driver.save_screenshot(a.screenshot)
        finally:
            driver.quit()
            server.terminate()
            server.wait(10)
    print('browser test: %d problems, %.1f s' % (len(failures), time.time() - started))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
