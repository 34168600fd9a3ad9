// Runs at build time, in Node: picks out of the built style sheet the rules that the document's
// first frame uses, so the document can carry them inline and paint before any sheet arrives.
import { JSDOM } from 'jsdom';
import postcss, { type AtRule, type Container, type Rule } from 'postcss';

// A rule drawn only on the user's action, or on a part of an element, still styles the element
// once the action or the part comes; the element decides whether the rule is needed.
const PSEUDO_ELEMENT = /::?(?:before|after|first-line|first-letter|marker|placeholder|selection|backdrop)\b|::-webkit-[\w-]+/g;
const USER_ACTION = /:(?:hover|active|focus|focus-visible|focus-within|visited|link|target)\b/g;

function elementSelector(selector: string): string {
  const bare = selector.replace(PSEUDO_ELEMENT, '').replace(USER_ACTION, '').trim();
  return bare === '' || /[>+~]$/.test(bare) ? `${bare}*` : bare;
}

/** True when some element of `doc` is styled by one of the rule's selectors. */
function styles(rule: Rule, doc: Document): boolean {
  return rule.selectors.some((selector) => {
    try {
      return doc.querySelector(elementSelector(selector)) !== null;
    } catch {
      // A selector this parser cannot read is kept: a rule too many costs bytes, one too few a flash.
      return true;
    }
  });
}

function animationNames(container: Container): Set<string> {
  const names = new Set<string>();
  container.walkDecls(/^(?:-webkit-)?animation(?:-name)?$/, (decl) => {
    for (const word of decl.value.split(/[\s,]+/)) names.add(word);
  });
  return names;
}

/** Drops from `container` every rule that styles nothing in `doc`, and at-rules left empty. */
function prune(container: Container, doc: Document): void {
  for (const node of [...(container.nodes ?? [])]) {
    if (node.type === 'rule') {
      if (!styles(node, doc)) node.remove();
    } else if (node.type === 'atrule' && /^(?:media|supports|layer|container)$/i.test(node.name) && node.nodes) {
      prune(node, doc);
      if (node.nodes.length === 0) node.remove();
    }
  }
}

/**
 * The rules of `css` that style some element of the document `html`, with the keyframes those
 * rules animate with, in the sheet's own order and text. Rules for what the page draws later (the
 * news article, the error block, the progress block, the countdown band) are left to the sheet.
 */
export function criticalCss(css: string, html: string): string {
  const doc = new JSDOM(html).window.document;
  const root = postcss.parse(css);
  prune(root, doc);
  const used = animationNames(root);
  root.walkAtRules(/^(?:-webkit-)?keyframes$/i, (keyframes: AtRule) => {
    if (!used.has(keyframes.params.trim())) keyframes.remove();
  });
  return root.toString();
}
