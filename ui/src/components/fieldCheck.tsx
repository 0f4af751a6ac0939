// Marks a form control that a project problem concerns: the control inside
// gets aria-invalid and is described by the problem's messages, shown
// (translated) under it or in a list elsewhere (`describedBy`). The control
// itself stays as it is, so any input, select or number field can be wrapped.
import { useId, useLayoutEffect, useRef, type ReactNode } from "react";
import { useLanguage } from "../i18n/language";
import { translateMessage } from "../i18n/i18n";
import type { ProjectProblem } from "../model/projectCheck";

function messagesOf(problems: readonly ProjectProblem[]): string[] {
  return [...new Set(problems.map((problem) => problem.message))];
}

export function ProblemList(props: { id?: string; problems: readonly ProjectProblem[]; className?: string }) {
  useLanguage();
  const messages = messagesOf(props.problems);
  if (messages.length === 0) return null;
  return (
    <ul id={props.id} className={`field-problems${props.className ? ` ${props.className}` : ""}`}>
      {messages.map((message) => (
        <li key={message}>{translateMessage(message)}</li>
      ))}
    </ul>
  );
}

export function FieldCheck(props: { problems: readonly ProjectProblem[]; describedBy?: string; className?: string; children: ReactNode }) {
  const ownId = useId();
  const box = useRef<HTMLDivElement>(null);
  const invalid = props.problems.length > 0;
  const describedBy = props.describedBy ?? ownId;
  // After every render: the wrapped control may have been replaced.
  useLayoutEffect(() => {
    const control = box.current?.querySelector("input, select, textarea");
    if (!control) return;
    if (invalid) {
      control.setAttribute("aria-invalid", "true");
      control.setAttribute("aria-describedby", describedBy);
    } else {
      control.removeAttribute("aria-invalid");
      control.removeAttribute("aria-describedby");
    }
  });
  return (
    <div ref={box} className={`field-check${invalid ? " invalid" : ""}${props.className ? ` ${props.className}` : ""}`}>
      {props.children}
      {props.describedBy === undefined && <ProblemList id={ownId} problems={props.problems} />}
    </div>
  );
}
