import { afterEach, describe, expect, it } from 'vitest';
import { tabbableIn, trapTarget } from './tabbable';

afterEach(() => document.body.replaceChildren());

describe('tabbableIn', () => {
  it('takes the controls Tab visits, in order, and leaves out disabled, removed, hidden and inert ones', () => {
    document.body.innerHTML = `
      <div id="root">
        <button id="a">a</button>
        <input id="b" />
        <button disabled>off</button>
        <input type="hidden" />
        <span tabindex="-1">programmatic only</span>
        <div tabindex="0" id="c">card</div>
        <div inert><button>under a layer</button></div>
        <div hidden><input /></div>
        <a>no href</a>
        <a href="#x" id="d">link</a>
        <textarea id="e"></textarea>
      </div>`;
    expect(tabbableIn(document.getElementById('root')!).map((el) => el.id)).toEqual(['a', 'b', 'c', 'd', 'e']);
  });
});

describe('trapTarget', () => {
  const [first, middle, last, outside] = ['first', 'middle', 'last', 'outside'].map((id) => {
    const el = document.createElement('button');
    el.id = id;
    return el;
  });
  const inside = [first, middle, last];

  it.each([
    ['Tab on the last goes round to the first', last, false, first],
    ['Shift+Tab on the first goes round to the last', first, true, last],
    ['Tab from outside comes in at the first', outside, false, first],
    ['Shift+Tab from outside comes in at the last', outside, true, last],
    ['Tab with the focus nowhere comes in at the first', null, false, first],
    ['Tab in the middle is left to the browser', middle, false, null],
    ['Shift+Tab on the last is left to the browser', last, true, null],
  ])('%s', (_, active, backwards, expected) => {
    expect(trapTarget(inside, active, backwards)).toBe(expected);
  });

  it('has nothing to move to without controls', () => {
    expect(trapTarget([], outside, false)).toBeNull();
  });
});
