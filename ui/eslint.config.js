import js from "@eslint/js";
import globals from "globals";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

// Feature folders use the modules below them (the bridge, commands, settings,
// shared/, look/) and never each other; they are composed only at the page root.
const FEATURES = ["directory", "files", "hosting", "input", "screen", "shell", "viewer"];

function featureBoundary(own) {
  const others = FEATURES.filter((f) => f !== own);
  return [
    "error",
    {
      patterns: [
        {
          regex: `^(\\.\\./)+(${others.join("|")})(/|$)`,
          message: `A feature folder imports no other feature folder; move what is shared below them (src/shared).`,
        },
      ],
    },
  ];
}

const boundaries = [
  ...FEATURES.map((f) => ({ files: [`src/${f}/**`], rules: { "no-restricted-imports": featureBoundary(f) } })),
  { files: ["src/shared/**"], rules: { "no-restricted-imports": featureBoundary("shared") } },
];

export default tseslint.config(
  { ignores: ["dist", "node_modules"] },
  {
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    files: ["**/*.{ts,tsx,js}"],
    languageOptions: { ecmaVersion: 2022, globals: globals.browser },
    plugins: { "react-hooks": reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "no-restricted-properties": [
        "error",
        { property: "dangerouslySetInnerHTML", message: "Render peer and server texts as text." },
      ],
      "no-restricted-syntax": [
        "error",
        {
          selector: "JSXAttribute[name.name='dangerouslySetInnerHTML']",
          message: "Render peer and server texts as text.",
        },
        {
          selector:
            ":matches(FunctionDeclaration[id.name=/^(use|[A-Z])/], VariableDeclarator[id.name=/^(use|[A-Z])/] > ArrowFunctionExpression) > BlockStatement > ExpressionStatement > AssignmentExpression[left.property.name='current']",
          message: "No ref is written during render: update it in an effect (useLatest) or in an event handler.",
        },
      ],
    },
  },
  ...boundaries,
);
