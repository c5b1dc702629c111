import js from "@eslint/js";
import globals from "globals";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

// Feature folders use the modules below them (the bridge, commands, settings,
// shared/, look/) and never each other; they are composed only at the page root.
const FEATURES = ["directory", "files", "hosting", "input", "screen", "shell", "viewer"];

// The viewer session's parts still reach into each other through the viewer's
// one answer object; each entry names the folders a file may still import.
const PENDING = {
  "src/input/ControlBlock.tsx": ["screen", "viewer"],
  "src/input/CapturePreviewCard.tsx": ["viewer"],
  "src/screen/MonitorSwitcher.tsx": ["viewer"],
  "src/screen/SessionStage.tsx": ["input", "viewer"],
  "src/viewer/useViewer.ts": ["input", "screen"],
  "src/viewer/viewerTexts.test.tsx": ["input", "screen"],
};

function featureBoundary(own, allowed = []) {
  const others = FEATURES.filter((f) => f !== own && !allowed.includes(f));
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
  ...Object.entries(PENDING).map(([file, allowed]) => ({
    files: [file],
    rules: { "no-restricted-imports": featureBoundary(file.split("/")[1], allowed) },
  })),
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
