// A scripted native side for the browser smoke test: it stands in for the
// desktop shell's bridge, answers the commands of one rectangle workflow and
// sends the progress events of one calculation, and finishes one polygon
// calculation at once.
(function () {
  localStorage.setItem("veltrix.nesting.desktop.eula", "accepted");
  var callbacks = {}, next = 1, log = [];
  window.__bridgeLog = log;
  function job(status) {
    return { id: "job-1-1", project_id: "sample-order", status: status, profile: "quick", seed: 2026, submitted_at_ms: Date.now() - 3000,
      started_at_ms: Date.now() - 2000, finished_at_ms: status === "completed" ? Date.now() : null, decoder_evaluations: status === "completed" ? 420 : 10,
      feasible_evaluations: 9, result_available: status === "completed", error: null };
  }
  var placements = [], x = 8, y = 8, n = 0;
  [["side-panel","Side panel",720,540,4],["shelf","Shelf",820,320,6],["brace","Brace & <b>bold</b>",480,180,8]].forEach(function (p) {
    for (var i = 1; i <= p[4]; i++) {
      if (x + p[2] > 2432) { x = 8; y += 545; }
      if (y + p[3] > 1212) return;
      placements.push({ part_instance_id: p[0] + "#" + i, part_type_id: p[0], label: p[1], x: x, y: y, width: p[2], height: p[3], rotated: false });
      x += p[2] + 1; n++;
    }
  });
  var layout = { project_id: "sample-order", decoder: "refined", sheets: [{ sheet_index: 0, stock_type_id: "sheet-2440x1220", width: 2440, height: 1220, placements: placements }],
    metrics: { requested_part_count: 18, placed_part_count: n, used_sheet_count: 1, waste_area: 1000, material_cost_micros: 4800000, utilization_ppm: 812345 },
    cut_plans: [{ sheet_index: 0, guillotine_feasible: true, cuts: [{ sequence: 0, axis: "horizontal", position: 553, span_start: 0, span_end: 2440 }] }],
    validation: { valid: true, errors: [] } };
  function polygonJob(status) {
    var finished = status === "completed";
    return { id: "irregular-job-1-1", project_id: "sample-irregular-order", status: status, profile: "quick", seed: 2026, submitted_at_ms: Date.now() - 2000,
      started_at_ms: Date.now() - 1000, finished_at_ms: finished ? Date.now() : null, decoder_evaluations: 3, feasible_evaluations: 3, result_available: finished, error: null };
  }
  var polygonLayout = { project_id: "sample-irregular-order", decoder: "refined", sheets: [{ sheet_index: 0, stock_type_id: "polygon-sheet", width: 800, height: 500,
      placements: [0, 1, 2].map(function (i) { return { part_instance_id: "l-profile#" + (i + 1), part_type_id: "l-profile", orientation_id: 0, translation: { x: 15 + 200 * i, y: 15 } }; }) }],
    metrics: { requested_part_count: 3, placed_part_count: 3, used_sheet_count: 1, material_cost_micros: 1000000, utilization_ppm: 120000 },
    validation: { valid: true, errors: [] } };
  var polygonAnalysis = { waste: { largest_reusable_rect_sheet_index: 0, largest_reusable_rect_x: 615, largest_reusable_rect_y: 15, largest_reusable_rect_width: 170,
    largest_reusable_rect_height: 470, reusable_area_score_twice: "159800", fragmented_waste_area_twice: "1000" } };
  var handlers = {
    health: function () { return { status: "ok", solver_workers: 7, packing_solver_rectangle_available: false }; },
    project_page: function () { return { items: [], total: 0 }; },
    list_remnants: function () { return []; },
    project_metadata: function (a) { return Promise.reject("project not found: " + a.id); },
    update_project_metadata: function (a) { return { id: a.id, name: a.change.name || a.id, updated_at_ms: 1, part_count: 18, type_count: 3, archived: false }; },
    save_project: function (a) { return a.project; },
    submit_job: function () { return job("queued"); },
    watch_job: function (a) {
      var id = Number(String(a.onEvent).split(":").pop());
      setTimeout(function () { callbacks[id] && callbacks[id]({ index: 0, message: { job_id: "job-1-1", status: "running", decoder_evaluations: 200, feasible_evaluations: 50, message: "" } }); }, 1500);
      setTimeout(function () { callbacks[id] && callbacks[id]({ index: 1, message: { job_id: "job-1-1", status: "completed", decoder_evaluations: 420, feasible_evaluations: 90, message: "" } }); callbacks[id] && callbacks[id]({ index: 2, end: true }); }, 3000);
      return job("queued");
    },
    get_job: function () { return job("completed"); },
    get_result: function () { return { project_id: "sample-order", profile: "quick", seed: 2026, baselines: [], refined: layout, decoder_evaluations: 420,
      optimality: { primary_objective_certified: false, first_certified_adapter_evaluation: null },
      refined_reusable_waste: { reusable_area_score: 5, largest_reusable_rect_width: 1000, largest_reusable_rect_height: 500, largest_reusable_rect_sheet_index: 0, largest_reusable_rect_x: 1400, largest_reusable_rect_y: 700 } }; },
    run_history: function () { return { items: [], total: 0 }; },
    // One polygon calculation of the sample order, finished at once.
    save_irregular_project: function (a) { return a.project; },
    submit_irregular_job: function () { return polygonJob("queued"); },
    watch_irregular_job: function () { return polygonJob("completed"); },
    get_irregular_job: function () { return polygonJob("completed"); },
    get_irregular_result: function () { return { project_id: "sample-irregular-order", profile: "quick", seed: 2026, baseline: polygonLayout, refined: polygonLayout,
      baseline_analysis: polygonAnalysis, refined_analysis: polygonAnalysis, packing_solver: null, packing_solver_error: null, search_status: "best_known", search_diagnostics: {} }; },
  };
  // Other harness scripts loaded after this one may replace answers.
  window.__fakeBridgeHandlers = handlers;
  window.__VELTRIX_IPC__ = {
    channelMarker: "__VELTRIX_CHANNEL__:",
    invoke: function (cmd, args) { log.push(cmd); var h = handlers[cmd]; if (!h) return Promise.reject("unknown command " + cmd);
      try { return Promise.resolve(h(args)); } catch (e) { return Promise.reject(e); } },
    registerCallback: function (cb) { var id = next++; callbacks[id] = cb; return id; },
    unregisterCallback: function (id) { delete callbacks[id]; },
  };
})();
