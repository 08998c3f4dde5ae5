// axe-core in the real window: injected through WebDriver and run over the
// whole page against the WCAG 2.1 A and AA rules.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

export const WCAG_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];
export const BLOCKING_IMPACTS = ['serious', 'critical'];

/**
 * The page's findings, one per element and rule: {rule, impact, target, html,
 * colours} where colours is {fg, bg} (lower-case hex) for colour contrast.
 * Injects axe-core when the page has none (a reload drops it).
 */
export async function axeFindings(driver) {
  if (!(await driver.executeScript('return typeof window.axe === "object"'))) {
    await driver.executeScript(axeSource);
  }
  const answer = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.axe
       .run(document, { runOnly: { type: 'tag', values: arguments[0] }, resultTypes: ['violations'] })
       .then(
         (r) => done(r.violations.flatMap((v) => v.nodes.map((n) => {
           const data = (n.any[0] && n.any[0].data) || {};
           return {
             rule: v.id,
             impact: n.impact,
             target: n.target.join(' '),
             html: n.html.slice(0, 200),
             colours: v.id === 'color-contrast' ? { fg: data.fgColor, bg: data.bgColor } : null,
           };
         }))),
         (e) => done({ thrown: String((e && e.message) || e) }),
       );`,
    WCAG_TAGS,
  );
  if (!Array.isArray(answer)) throw new Error(`axe-core failed in the page: ${answer?.thrown}`);
  return answer;
}

/**
 * The findings that fail a screen: serious or critical ones, except colour
 * contrast between a pair of colours that `exceptions` lists for the theme
 * ({theme, fg, bg, reason} entries, colours in lower-case hex).
 */
export function blockingFindings(findings, theme, exceptions) {
  const excepted = ({ rule, colours }) =>
    rule === 'color-contrast' &&
    colours !== null &&
    exceptions.some((e) => e.theme === theme && e.fg === colours.fg && e.bg === colours.bg);
  return findings.filter((f) => BLOCKING_IMPACTS.includes(f.impact) && !excepted(f));
}

/** Counts per rule, for the record of a scan: {"rule (impact)": n}. */
export function countByRule(findings) {
  const counts = {};
  for (const { rule, impact } of findings) counts[`${rule} (${impact})`] = (counts[`${rule} (${impact})`] ?? 0) + 1;
  return counts;
}
