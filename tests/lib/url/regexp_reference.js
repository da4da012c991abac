// JavaScript's own answers for regular-expression groups of the Unicode-sets grammar: nested
// classes, "&&", "--", string disjunctions, property escapes and group names, with and without
// ignoreCase. The groups come from a seeded generator, so every run asks the same questions. The
// script's value is a JSON text: {"inputs": [...], "cases": [{"expression", "flags", "answer"}]},
// the answer "E" when the engine refuses the expression, else one "0" or "1" per input.

// The inputs every group is tested against: ASCII, case-folding oddities and a few scripts.
const inputs = [
  "a", "b", "k", "s", "z", "A", "K", "S", "Z", "0", "5", "_", "-", "&", " ", "\t",
  "\u00e9", "\u00c9", "\u00df", "\u1e9e", "\u017f", "\u212a", "\u0130", "\u0131",
  "\u03c3", "\u03c2", "\u03a3", "\u03b1", "\u0391", "\u0345", "\u03b9", "\u0410", "\u0430",
  "\u05d0", "\u0627", "\u0966", "\u3042", "\u30a2", "\u4e00", "\uac00", "\u00a0", "\u2028",
  "\u{1f600}", "\u{1d400}", "\u{10400}", "\u{10428}", "\ue000", "\u0378", "ab",
];

// mulberry32: small, seeded, the same sequence everywhere.
let seed = 0x5eed2026;
function random() {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];
const chance = (p) => random() < p;

const properties = [
  "L", "Lu", "Ll", "Lt", "LC", "N", "Nd", "P", "S", "Z", "Zs", "Cc", "Co", "Cn",
  "gc=Letter", "General_Category=Uppercase_Letter", "sc=Latn", "sc=Greek", "Script=Cyrillic",
  "sc=Hira", "sc=Kana", "sc=Han", "sc=Hang", "sc=Hebr", "sc=Zyyy", "sc=Zinh", "sc=Zzzz",
  "ASCII", "Any", "Assigned", "Alphabetic", "Uppercase", "Lowercase", "White_Space", "ID_Start",
  "ID_Continue", "Emoji_Presentation", "Hex_Digit", "Cased", "Changes_When_Casefolded", "Math",
  "Dash", "letter", "Script=latin",
  // ISO 15924 codes that ICU names but that no character has: not scripts to JavaScript.
  "sc=Latf", "sc=Latg", "sc=Zxxx", "sc=Zsym", "sc=Jpan", "sc=Kore", "sc=Hans", "sc=Hant",
  "sc=Syre", "sc=Cyrs", "sc=Blis", "sc=Zmth", "sc=Zsye", "sc=Moon", "scx=Latf", "sc=Hrkt",
];
// Class members, written as a group of a URL pattern must be: ASCII only.
const characters = [
  "a", "b", "k", "s", "z", "A", "K", "S", "0", "9", "_", "\\-", "\\&", "\\|", "\\.", " ",
  "\\u00e9", "\\u00C9", "\\xDF", "\\u{1E9E}", "\\u017f", "\\u212A", "\\u0130", "\\u0131",
  "\\u03c3", "\\u03A3", "\\u03c2", "\\u0345", "\\u0410", "\\u{1F600}", "\\u{10400}",
  "\\ud801\\udc28", "\\u{0000041}", "\\u3042", "\\t",
];
const rangeEnds = [["a", "z"], ["A", "Z"], ["0", "9"], ["a", "k"], ["S", "s"], ["z", "a"],
  ["\\u00c0", "\\u00ff"], ["\\u0391", "\\u03c9"], ["\\u0400", "\\u04ff"], ["\\u3040", "\\u30ff"],
  ["\\u{1F600}", "\\u{1F64F}"], ["\\u{10400}", "\\u{1044F}"]];
const escapes = ["\\d", "\\D", "\\w", "\\W", "\\s", "\\S"];

function property() {
  return (chance(0.3) ? "\\P{" : "\\p{") + pick(properties) + "}";
}

function operand(depth, rangeAllowed) {
  const r = random();
  if (r < 0.3) return pick(characters);
  if (r < 0.45 && rangeAllowed) {
    const [lo, hi] = pick(rangeEnds);
    return lo + "-" + hi;
  }
  if (r < 0.55) return pick(escapes);
  if (r < 0.7) return property();
  if (r < 0.75) return "\\q{" + pick(characters) + (chance(0.5) ? "|" + pick(characters) : "") + "}";
  if (depth < 3) return cls(depth + 1);
  return pick(characters);
}

function cls(depth) {
  let out = "[" + (chance(0.25) ? "^" : "");
  const r = random();
  if (r < 0.45) {
    const n = 1 + Math.floor(random() * 3);
    for (let i = 0; i < n; ++i) out += operand(depth, true);
  } else {
    const op = r < 0.72 ? "&&" : "--";
    // Now and then a range where only operands may stand, or an operator doubled: errors.
    out += operand(depth, chance(0.05));
    const n = 1 + Math.floor(random() * 2);
    for (let i = 0; i < n; ++i) out += (chance(0.03) ? op + op[0] : op) + operand(depth, chance(0.05));
  }
  return out + "]";
}

const names = ["a", "n1", "$", "_x", "\\u0061", "\\u{62}", "\\u00e9t\\u00e9", "a\\u200C",
  "1n", "a-b", "\\u0031", "\\x61", ""];

function group() {
  const r = random();
  if (r < 0.7) return cls(0);
  if (r < 0.85) return property();
  if (r < 0.9) return cls(0) + "|" + property();
  // Named groups: names are identifiers, each used once. A name repeated in another alternative,
  // which newer engines accept, is left out: the reader keeps to the older rule.
  const named = (name) => "(?<" + name + ">" + (chance(0.5) ? cls(2) : pick(characters)) + ")";
  const first = pick(names);
  if (chance(0.4)) return named(first);
  if (chance(0.5)) return named(first) + named(pick(names));
  let second = pick(names);
  while (second === first) second = pick(names);
  return named(first) + "|" + named(second);
}

const expressions = new Set();
while (expressions.size < 1000) expressions.add(group());

const cases = [];
for (const expression of expressions) {
  for (const flags of ["v", "vi"]) {
    let answer;
    try {
      const re = new RegExp("^(?:" + expression + ")$", flags);
      answer = inputs.map((input) => (re.test(input) ? "1" : "0")).join("");
    } catch {
      answer = "E";
    }
    cases.push({ expression, flags, answer });
  }
}
JSON.stringify({ inputs, cases });
